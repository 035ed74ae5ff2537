#pragma once
// The mediation SDK on screen, drawn with Dear ImGui in the GUI pass: the ad
// on screen as a full-screen overlay (its network's name; an interstitial's
// close control once its show length has run; a rewarded video's countdown,
// its reward, then its close control) and the SDK's own consent dialog.
// Main thread only.
#include "engine/Component.h"

namespace platform::mediation {

class MediationOverlay : public engine::Component {
 public:
  static constexpr const char* kCloseLabel = "Close";
  static constexpr const char* kAllowLabel = "Allow personalised ads";
  static constexpr const char* kRefuseLabel = "Only non-personalised ads";

  void OnGUI() override;

  // Where the last GUI pass put the controls (pixels); empty when not drawn.
  struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  Rect closeRect, allowRect, refuseRect;

 private:
  void DrawAd();
  void DrawConsentDialog();
};

}  // namespace platform::mediation

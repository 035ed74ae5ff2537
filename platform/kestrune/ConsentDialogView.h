#pragma once
// The consent dialog on screen: a modal Dear ImGui dialog while a request of
// the consent library is open; Accept or Decline sends its answer. Nothing
// is drawn headless. Main thread only.
#include <array>

#include "engine/Component.h"

namespace platform::kestrune {

class ConsentDialogView : public engine::Component {
 public:
  void OnGUI() override;
  void Update() override;

  // The dialog's choices.
  bool personalized = false;
  bool euUser = true;
  std::array<char, 4> age{};  // decimal digits; empty for no age

  // Where the buttons were last drawn, in display points (for diagnostics).
  struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  Rect acceptRect, declineRect;
};

}  // namespace platform::kestrune

#pragma once
// The smoothed frame time and frame rate in the top-left corner.
#include <string>

#include "engine/Component.h"

namespace KestruneSDK {

class FPSOnScreen : public engine::Clonable<FPSOnScreen> {
 public:
  // Smoothed frame time, seconds.
  float deltaTime = 0.0f;

  void Update() override;
  void OnGUI() override;

  // "16.7 ms (60 fps)" for the current deltaTime.
  std::string Text() const;
  // Font size of the last GUI pass, pixels.
  int lastFontSize() const { return lastFontSize_; }

 private:
  int lastFontSize_ = 0;
};

}  // namespace KestruneSDK

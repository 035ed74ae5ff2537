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
};

}  // namespace platform::kestrune

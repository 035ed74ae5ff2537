#pragma once
// What a window event does to the game: presses (mouse button or touch) and
// keys go to the runtime's input, whose input phase presses the UI button
// under the press or with the key as its hotkey; closing the window or Esc
// asks to quit.
#include <string>

#include <glm/glm.hpp>

union SDL_Event;

namespace engine {

class Runtime;

struct WindowInputContext {
  // Window size in points, as pointer positions and UI layout use them.
  glm::vec2 windowSize{1280, 720};
  // The overlays (ImGui) take the pointer or the keyboard for themselves.
  bool overlayWantsPointer = false;
  bool overlayWantsText = false;
};

// Applies one event; true when it asks to quit.
bool ApplyWindowEvent(Runtime& runtime, const SDL_Event& event, const WindowInputContext& context);

// The key name the runtime sees for an SDL scancode ("Left", "1", "R",
// "BackQuote", ...); empty for keys without a name.
std::string KeyName(int scancode);

}  // namespace engine

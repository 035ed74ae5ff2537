/*
 * SDL events come in one at a time through ApplyWindowEvent, which drops what the overlays claim
 * and queues the rest on the runtime's input. Mouse and touch both end in Press, with the position
 * and window size in the same window points, and keys go through KeyName first. No button is
 * pressed here and nothing is remembered between events. A true result only reports the wish to
 * quit, so the caller has to act on it.
 */
#include "engine/window/WindowInput.h"

#include <SDL.h>

#include "engine/Runtime.h"
#include "engine/UILayout.h"

namespace engine {
namespace {

// The runtime presses the buttons under them in its input phase.
void Press(Runtime& runtime, glm::vec2 point, glm::vec2 screen) {
  runtime.input().QueuePress(UIPixelsToPoints(point, screen));
}

void Key(Runtime& runtime, const std::string& key) { runtime.input().QueueKey(key); }

}  // namespace

std::string KeyName(int scancode) {
  const auto code = static_cast<SDL_Scancode>(scancode);
  // SDL numbers the letter scancodes in a row, so the distance from A gives the letter: two past A
  // is "C".
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
    return std::string(1, static_cast<char>('A' + (code - SDL_SCANCODE_A)));
  }
  // In SDL's order the 0 key follows 9, on the number row and the keypad alike, so it falls
  // outside these ranges and is named in the switch.
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) {
    return std::string(1, static_cast<char>('1' + (code - SDL_SCANCODE_1)));
  }
  if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) {
    return std::string(1, static_cast<char>('1' + (code - SDL_SCANCODE_KP_1)));
  }
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return "F" + std::to_string(code - SDL_SCANCODE_F1 + 1);
  switch (code) {
    case SDL_SCANCODE_0:
    case SDL_SCANCODE_KP_0: return "0";
    case SDL_SCANCODE_LEFT: return "Left";
    case SDL_SCANCODE_RIGHT: return "Right";
    case SDL_SCANCODE_UP: return "Up";
    case SDL_SCANCODE_DOWN: return "Down";
    case SDL_SCANCODE_SPACE: return "Space";
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return "Return";
    case SDL_SCANCODE_ESCAPE: return "Escape";
    case SDL_SCANCODE_GRAVE: return "BackQuote";
    default: return {};
  }
}

bool ApplyWindowEvent(Runtime& runtime, const SDL_Event& event, const WindowInputContext& context) {
  switch (event.type) {
    case SDL_QUIT:
      return true;
    case SDL_WINDOWEVENT:
      return event.window.event == SDL_WINDOWEVENT_CLOSE;
    case SDL_MOUSEBUTTONDOWN:
      // Touches arrive as finger events; their mouse copies are dropped.
      if (event.button.which == SDL_TOUCH_MOUSEID || event.button.button != SDL_BUTTON_LEFT) return false;
      if (context.overlayWantsPointer) return false;
      Press(runtime, {static_cast<float>(event.button.x), static_cast<float>(event.button.y)}, context.windowSize);
      return false;
    case SDL_FINGERDOWN:
      if (context.overlayWantsPointer) return false;
      // SDL gives finger positions as fractions of the window: (0.5, 0.5) in a 1280 by 720 window
      // becomes (640, 360).
      Press(runtime, glm::vec2(event.tfinger.x, event.tfinger.y) * context.windowSize, context.windowSize);
      return false;
    case SDL_KEYDOWN: {
      // A held key queues once, on its first event. Esc is tested before the overlay's claim on
      // text, so it asks to quit even while a field is being typed in.
      if (event.key.repeat) return false;
      // Scancodes: the keys sit in the same place whatever the layout.
      if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) return true;
      const SDL_Scancode code = event.key.keysym.scancode;
      // Function keys type nothing, so they still count while a field takes text.
      const bool functionKey = code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12;
      if (context.overlayWantsText && !functionKey) return false;
      const std::string key = KeyName(code);
      if (!key.empty()) Key(runtime, key);
      return false;
    }
    default:
      return false;
  }
}

}  // namespace engine

#pragma once
// Plays the game in a window: opens it, runs the frame loop (paused while the
// window is minimised) until the player quits (Esc or closing the window) or
// a timed run ends, and writes the screenshot of the last frame when asked.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/Clock.h"

namespace engine {

class Runtime;

struct WindowOptions {
  std::string title = "cubeflow";
  int width = 1280;
  int height = 720;
  // With quitAfterSeconds: a PNG of the last frame.
  std::string screenshotPath;
  // Seconds of game time to play before leaving; none = until the player quits.
  std::optional<double> quitAfterSeconds;
  // Called before every frame (the autoplay bot).
  std::function<void()> beforeFrame;
  // Called after every frame, and while the window is minimised; true ends
  // the loop.
  std::function<bool()> shouldStop;
  // Display font; empty for the default.
  std::string fontPath;
  bool gles = false;
};

// The clock the window's runtime should use: fixed steps for a timed run (so a
// screenshot is the same every time), the machine's clock otherwise.
std::unique_ptr<FrameClock> MakeWindowClock(const WindowOptions& options);

// Runs `runtime` (its first scene already loaded) in a window. Returns the
// process exit code: 0, or 1 when the window cannot open (the message on
// stderr suggests --headless) or the screenshot cannot be written.
int RunWindow(Runtime& runtime, const WindowOptions& options);

}  // namespace engine

#include "engine/window/WindowApp.h"

#include <cstdio>

#include "engine/Runtime.h"
#include "engine/window/WindowBackend.h"

namespace engine {

std::unique_ptr<FrameClock> MakeWindowClock(const WindowOptions& options) {
  if (options.quitAfterSeconds) return std::make_unique<VirtualFrameClock>(1.0 / 60.0);
  return std::make_unique<RealFrameClock>();
}

int RunWindow(Runtime& runtime, const WindowOptions& options) {
  WindowConfig config;
  config.title = options.title;
  config.width = options.width;
  config.height = options.height;
  config.fontPath = options.fontPath;
  config.gles = options.gles;
  // A timed screenshot run goes as fast as it can draw.
  config.vsync = options.screenshotPath.empty();
  std::string error;
  std::unique_ptr<WindowBackend> window = WindowBackend::Open(config, error);
  if (!window) {
    std::fprintf(stderr, "cubeflow: %s\ncubeflow: run with --headless to play without a window\n", error.c_str());
    return 1;
  }

  const double kEpsilon = 1e-9;
  auto timeIsUp = [&] { return options.quitAfterSeconds && runtime.time().time + kEpsilon >= *options.quitAfterSeconds; };
  const bool wantShot = !options.screenshotPath.empty() && options.quitAfterSeconds.has_value();

  runtime.SetBackend(window.get());
  while (!window->QuitRequested()) {
    if (options.beforeFrame) options.beforeFrame();
    // Keep the frame that reaches the time limit: it is the last one shown.
    // The next step is guessed from the last one, with room to spare.
    const double last = runtime.time().deltaTime > 0 ? runtime.time().deltaTime : 1.0 / 60.0;
    if (wantShot && runtime.time().time + 1.5 * last + kEpsilon >= *options.quitAfterSeconds) window->CaptureNextFrame();
    runtime.Step();
    if (timeIsUp()) break;
    if (options.shouldStop && options.shouldStop()) break;
  }
  runtime.SetBackend(nullptr);

  if (wantShot) {
    std::optional<RgbImage> shot = window->TakeCapture();
    if (!shot) {
      std::fprintf(stderr, "cubeflow: no frame was captured for '%s'\n", options.screenshotPath.c_str());
      return 1;
    }
    if (!WritePng(options.screenshotPath, *shot, error)) {
      std::fprintf(stderr, "cubeflow: screenshot: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace engine

#include "engine/window/WindowApp.h"

#include <chrono>
#include <cstdio>

#include "engine/Log.h"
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
  Result<std::unique_ptr<WindowBackend>> opened = WindowBackend::Open(config);
  if (!opened) {
    std::fprintf(stderr, "cubeflow: %s\ncubeflow: run with --headless to play without a window\n",
                 opened.Error().c_str());
    return 1;
  }
  const std::unique_ptr<WindowBackend> window = std::move(opened).Value();

  const double kEpsilon = 1e-9;
  auto timeIsUp = [&] { return options.quitAfterSeconds && runtime.time().time + kEpsilon >= *options.quitAfterSeconds; };
  const bool wantShot = !options.screenshotPath.empty() && options.quitAfterSeconds.has_value();

  runtime.SetBackend(window.get());
  const auto shownFrom = std::chrono::steady_clock::now();
  while (!window->QuitRequested()) {
    // A minimised window pauses the game, frames and all, as a player
    // expects; when it is shown again game time goes on by one frame's most.
    if (!options.quitAfterSeconds && window->Unseen()) {
      window->WaitWhileUnseen(runtime);
      if (options.shouldStop && options.shouldStop()) break;
      continue;
    }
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
  char shown[96];
  std::snprintf(shown, sizeof shown, "Window: %lld frames shown in %.1f s", window->framesRendered(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - shownFrom).count());
  Log::Info(shown);
  if (window->DisplayLost()) {
    Log::Error("Window: the connection to the display was lost; the run ends here");
    return 1;
  }

  if (wantShot) {
    std::optional<RgbImage> shot = window->TakeCapture();
    if (!shot) {
      std::fprintf(stderr, "cubeflow: no frame was captured for '%s'\n", options.screenshotPath.c_str());
      return 1;
    }
    if (const Status written = WritePng(options.screenshotPath, *shot); !written) {
      std::fprintf(stderr, "cubeflow: screenshot: %s\n", written.Error().c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace engine

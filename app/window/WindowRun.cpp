#include <cstdio>

#include "app/Session.h"
#include "app/StopSignals.h"
#include "app/window/AdOverlays.h"
#include "engine/Files.h"
#include "engine/window/WindowApp.h"
#include "sdk/debug/DebugOverlays.h"

int RunWindowed(const Options& options, char**) {
  if (const engine::Status writable = TraceWriter::CheckWritable(options.tracePath); !writable) {
    std::fprintf(stderr, "cubeflow: %s\n", writable.Error().c_str());
    return 1;
  }
  // Said before anything is played, not after.
  if (!options.screenshotPath.empty()) {
    if (const engine::Status writable = engine::CheckReplaceable(options.screenshotPath); !writable) {
      std::fprintf(stderr, "cubeflow: --screenshot: %s\n", writable.Error().c_str());
      return 1;
    }
  }
  AppProcess process(options);
  engine::WindowOptions window;
  window.screenshotPath = options.screenshotPath;
  window.quitAfterSeconds = options.quitAfterSeconds;
  // A timed run steps a fixed clock, so its date follows the frames too.
  const bool timed = options.quitAfterSeconds.has_value();
  Session session(options, engine::MakeWindowClock(window), nullptr, timed);
  StopSignals::Install();
  window.shouldStop = [] { return StopSignals::Received() != 0; };
  KestruneSDK::AddDebugOverlays(session.runtime(), options.console, options.fps);
  AddAdOverlays(session.runtime(), options.adInspector);
  session.Start();
  window.beforeFrame = [&session] { session.BeforeFrame(); };
  const int code = engine::RunWindow(session.runtime(), window);
  const bool traced = session.trace().Finish();
  // The window's own failure first: a display that went away also breaks
  // the pipe of its connection (SIGPIPE), which is no stop of the player's.
  if (code != 0) return code;
  if (StopSignals::Received()) return StopSignals::ExitCode(StopSignals::Received());
  return traced ? 0 : 1;
}

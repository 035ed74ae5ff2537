#include "app/Session.h"
#include "app/window/AdOverlays.h"
#include "engine/window/WindowApp.h"
#include "sdk/ads/utils/DebugOverlays.h"

int RunWindowed(const Options& options, char**) {
  AppProcess process(options);
  engine::WindowOptions window;
  window.screenshotPath = options.screenshotPath;
  window.quitAfterSeconds = options.quitAfterSeconds;
  // A timed run steps a fixed clock, so its date follows the frames too.
  const bool timed = options.quitAfterSeconds.has_value();
  Session session(options, engine::MakeWindowClock(window), nullptr, timed);
  KestruneSDK::AddDebugOverlays(session.runtime(), options.console, options.fps);
  AddAdOverlays(session.runtime(), options.adInspector);
  session.Start();
  window.beforeFrame = [&session] { session.BeforeFrame(); };
  const int code = engine::RunWindow(session.runtime(), window);
  return code != 0 ? code : (session.trace().ok() ? 0 : 1);
}

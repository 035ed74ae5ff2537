/*
 * Builds one object that carries the requested overlays. A second call adds another object with
 * its own overlays, so call it once per run.
 */
#include "sdk/debug/DebugOverlays.h"

#include "engine/Runtime.h"
#include "sdk/debug/ConsoleOnScreen.h"
#include "sdk/debug/FPSOnScreen.h"

namespace KestruneSDK {

void AddDebugOverlays(engine::Runtime& runtime, bool console, bool fps) {
  if (!console && !fps) return;
  engine::Object& object = runtime.CreateObject("DebugOverlays");
  object.DontDestroyOnLoad();
  if (console) object.AddComponent<ConsoleOnScreen>();
  if (fps) object.AddComponent<FPSOnScreen>();
}

}  // namespace KestruneSDK

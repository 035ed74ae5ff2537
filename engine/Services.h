#pragma once
// Process-wide services that the engine's statics stand for: the
// preferences store and the wall clock. The app (or a test) installs them;
// until then a memory-only store and the system clock serve.
#include "engine/Clock.h"
#include "engine/KeyValueStore.h"

namespace engine {

KeyValueStore& Prefs();
const WallClock& Wall();

// Not owned; pass nullptr to go back to the defaults.
void InstallPrefs(KeyValueStore* store);
void InstallWallClock(const WallClock* clock);

}  // namespace engine

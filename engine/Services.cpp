/*
 * Each accessor returns the installed object while its pointer is set, else a local default built
 * on first need; references handed out earlier keep naming the previous object.
 */
#include "engine/Services.h"

namespace engine {
namespace {
KeyValueStore* installedPrefs = nullptr;
const WallClock* installedWall = nullptr;
}  // namespace

KeyValueStore& Prefs() {
  static KeyValueStore memoryOnly;
  return installedPrefs ? *installedPrefs : memoryOnly;
}

const WallClock& Wall() {
  static const SystemWallClock system;
  return installedWall ? *installedWall : system;
}

void InstallPrefs(KeyValueStore* store) { installedPrefs = store; }
void InstallWallClock(const WallClock* clock) { installedWall = clock; }

}  // namespace engine

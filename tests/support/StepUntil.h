#pragma once
// Steps a runtime's frames until pred holds; false once maxSeconds of game
// time went by without it.
#include <functional>

#include "engine/Runtime.h"

inline bool StepUntil(engine::Runtime& runtime, const std::function<bool()>& pred, double maxSeconds) {
  const double end = runtime.time().time + maxSeconds;
  while (!pred()) {
    if (runtime.time().time > end) return false;
    runtime.Step();
  }
  return true;
}

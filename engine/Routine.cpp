/*
 * Builds the awaiters that routines co_await: each call only fills in a RoutineWait, which moves
 * into the routine's promise when it suspends, and the scheduler then turns seconds into a time to
 * wake at.
 */
#include "engine/Routine.h"

namespace engine {

detail::WaitAwaiter WaitSeconds(double seconds) {
  RoutineWait wait;
  wait.kind = RoutineWait::Kind::GameSeconds;
  wait.seconds = seconds;
  return {std::move(wait)};
}

detail::WaitAwaiter WaitRealSeconds(double seconds) {
  RoutineWait wait;
  wait.kind = RoutineWait::Kind::RealSeconds;
  wait.seconds = seconds;
  return {std::move(wait)};
}

detail::WaitAwaiter NextFrame() {
  RoutineWait wait;
  wait.kind = RoutineWait::Kind::NextFrame;
  return {std::move(wait)};
}

detail::WaitAwaiter WaitUntil(std::function<bool()> ready) {
  RoutineWait wait;
  wait.kind = RoutineWait::Kind::Until;
  wait.ready = std::move(ready);
  return {std::move(wait)};
}

}  // namespace engine

#include "engine/Routine.h"

#include <exception>

#include "engine/Log.h"

namespace engine {

void Routine::promise_type::unhandled_exception() {
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    Log::Exception(std::string("Routine ended by an exception: ") + e.what());
  } catch (...) {
    Log::Exception("Routine ended by an unknown exception");
  }
}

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

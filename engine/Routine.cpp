#include "engine/Routine.h"

#include <exception>

#include "engine/Log.h"
#include "engine/Runtime.h"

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
  wait.until = Runtime::Current().time().time + seconds;
  return {std::move(wait)};
}

detail::WaitAwaiter WaitRealSeconds(double seconds) {
  RoutineWait wait;
  wait.kind = RoutineWait::Kind::RealSeconds;
  wait.until = Runtime::Current().time().unscaledTime + seconds;
  return {std::move(wait)};
}

detail::WaitAwaiter NextFrame() {
  RoutineWait wait;
  wait.kind = RoutineWait::Kind::NextFrame;
  wait.frame = Runtime::Current().time().frameCount;
  return {std::move(wait)};
}

detail::WaitAwaiter WaitUntil(std::function<bool()> ready) {
  RoutineWait wait;
  wait.kind = RoutineWait::Kind::Until;
  wait.ready = std::move(ready);
  return {std::move(wait)};
}

}  // namespace engine

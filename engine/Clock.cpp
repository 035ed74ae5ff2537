/*
 * Measures frame lengths on the steady clock, which setting the system time cannot disturb, and
 * asks the C library for the local offset.
 */
#include "engine/Clock.h"

#include <ctime>

namespace engine {

RealFrameClock::RealFrameClock() : last_(std::chrono::steady_clock::now()) {}

double RealFrameClock::NextFrameSeconds() {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - last_).count();
  // Makes successive intervals adjoin; the first one counts from construction.
  last_ = now;
  return seconds;
}

std::int64_t SystemWallClock::LocalOffsetSeconds(TimePoint at) const {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

}  // namespace engine

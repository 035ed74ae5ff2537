/*
 * Counts failures under a mutex and sums up each run in one closing line, written after the lock
 * is released.
 */
#include "engine/RepeatedFailure.h"

#include <utility>

namespace engine {

RepeatedFailure::RepeatedFailure(std::string what, LogType type) : what_(std::move(what)), type_(type) {}

RepeatedFailure::~RepeatedFailure() { End(); }

bool RepeatedFailure::Count() {
  std::lock_guard lock(mutex_);
  return failures_++ == 0;
}

void RepeatedFailure::Recovered() { Close("then it worked again", 1); }

// A single failure that never recovered: its first line says it all.
void RepeatedFailure::End() { Close("until the end", 2); }

bool RepeatedFailure::Failing() const {
  std::lock_guard lock(mutex_);
  return failures_ > 0;
}

void RepeatedFailure::Close(const char* how, std::size_t atLeast) {
  std::size_t failures = 0;
  {
    std::lock_guard lock(mutex_);
    // Reading and zeroing in one locked step lets only one of two closing threads report a run.
    // With no failures, Recovered writes nothing, since 0 is below 1.
    failures = std::exchange(failures_, 0);
  }
  if (failures < atLeast) return;
  Log::Write(type_, what_ + ": " + std::to_string(failures) + (failures == 1 ? " time" : " times") + " in all, " + how);
}

}  // namespace engine

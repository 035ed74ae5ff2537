/*
 * Queues named hooks under a lock and runs them in batches until Run finds the queue empty.
 */
#include "engine/StartupHooks.h"

#include "engine/Log.h"

namespace engine {

void StartupHooks::Add(std::string name, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  waiting_.push_back({std::move(name), std::move(hook)});
}

void StartupHooks::Run() {
  for (;;) {
    std::vector<Hook> batch;
    {
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) return;
      // Taking the batch out lets hooks run without the lock, so a hook can call Add; the next
      // round picks up what it added.
      batch.swap(waiting_);
    }
    for (auto& hook : batch) {
      if (!hook.operation) continue;
      Log::Guard([&hook] { return "Start-up hook " + hook.name; }, hook.operation);
    }
  }
}

size_t StartupHooks::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

StartupHooks& ProcessStartupHooks() {
  static StartupHooks hooks;
  return hooks;
}

}  // namespace engine

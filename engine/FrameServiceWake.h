#pragma once
// Wakes a frame service that sleeps (Runtime::SubscribeFrameService).
#include <atomic>
#include <memory>

namespace engine {

// A wake makes its service run in the next round of frame services (this
// frame's, if the round has not reached it yet). Copies share one wake; any
// thread may call Wake.
class FrameServiceWake {
 public:
  FrameServiceWake() : woken_(std::make_shared<std::atomic<bool>>(false)) {}
  void Wake() const noexcept {
    woken_->store(true, std::memory_order_release);
    WakesSoFar().fetch_add(1, std::memory_order_release);
  }

 private:
  friend class Runtime;
  // Every wake of the process counts here, so a frame in which none came
  // and no service is due skips the round without visiting each service.
  static std::atomic<unsigned long long>& WakesSoFar() noexcept {
    static std::atomic<unsigned long long> wakes{0};
    return wakes;
  }
  std::shared_ptr<std::atomic<bool>> woken_;
};

}  // namespace engine

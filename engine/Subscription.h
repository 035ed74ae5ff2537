#pragma once
// A move-only handle that ends a subscription when it goes: events hand one
// out from Subscribe, the runtime from SubscribeFrameService, the log from
// Listen, the web client from AttachTo. It outlives what it subscribed to safely: ending it then does
// nothing. Main thread only, except for Log::Listen's (see engine/Log.h).
#include <functional>
#include <utility>

namespace engine {

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  // end runs once, when the handle is reset, reassigned or destroyed.
  explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
  Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      Reset();
      end_ = std::exchange(other.end_, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Reset(); }

  // Ends the subscription now.
  void Reset() {
    if (auto end = std::exchange(end_, {})) end();
  }
  bool Active() const { return static_cast<bool>(end_); }

 private:
  std::function<void()> end_;
};

}  // namespace engine

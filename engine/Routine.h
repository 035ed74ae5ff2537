#pragma once
// Routines: C++20 coroutines resumed by the main loop after a wait. A routine
// is owned by the component that started it and ends when that component is
// destroyed.
#include <coroutine>
#include <functional>
#include <utility>

namespace engine {

// What a suspended routine waits for. Every wait lasts at least until the next
// frame. The runtime that resumes the routine turns `seconds` into `until` and
// stamps `frame` when the routine suspends.
struct RoutineWait {
  enum class Kind { None, GameSeconds, RealSeconds, NextFrame, Until };
  Kind kind = Kind::None;
  double seconds = 0;            // GameSeconds, RealSeconds
  double until = 0;              // game or real time to wake at
  long long frame = 0;           // frame on which the routine suspended
  std::function<bool()> ready;   // Until
};

class Routine {
 public:
  struct promise_type {
    RoutineWait wait;
    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    // Passes the exception to whoever resumed the routine (the runtime,
    // which logs it and ends the routine); it is then at its final suspend.
    void unhandled_exception() { throw; }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle handle) : handle_(handle) {}
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  ~Routine() {
    if (handle_) handle_.destroy();
  }
  Handle Release() { return std::exchange(handle_, {}); }

 private:
  Handle handle_;
};

namespace detail {
struct WaitAwaiter {
  RoutineWait wait;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle handle) { handle.promise().wait = std::move(wait); }
  void await_resume() const noexcept {}
};
}  // namespace detail

// Seconds of scaled game time.
detail::WaitAwaiter WaitSeconds(double seconds);
// Seconds of unscaled real time.
detail::WaitAwaiter WaitRealSeconds(double seconds);
// The next frame.
detail::WaitAwaiter NextFrame();
// Checked once a frame until it holds.
detail::WaitAwaiter WaitUntil(std::function<bool()> ready);

}  // namespace engine

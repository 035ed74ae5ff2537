#pragma once
// Frame time and the injected clocks: the frame clock that drives game and
// real time, and the wall clock that tells the date.
#include <chrono>
#include <cstdint>

namespace engine {

// The frame loop's time, as of the frame that runs.
struct FrameTime {
  // Game time moves at most this far in one frame, so that a stalled frame
  // (a machine asleep, a debugger) resumes the game where it stood; real
  // time keeps every second.
  static constexpr double kMaximumDeltaTime = 1.0 / 3.0;

  double time = 0;           // scaled game time, seconds since start
  double unscaledTime = 0;   // real time, seconds since start
  float deltaTime = 0;
  float unscaledDeltaTime = 0;
  float timeScale = 1;
  long long frameCount = 0;
};

// Hands the frame loop the real seconds that passed since the last frame.
class FrameClock {
 public:
  virtual ~FrameClock() = default;
  virtual double NextFrameSeconds() = 0;
};

// Measures the machine's monotonic clock.
class RealFrameClock final : public FrameClock {
 public:
  RealFrameClock();
  double NextFrameSeconds() override;

 private:
  std::chrono::steady_clock::time_point last_;
};

// A fixed step per frame, for headless runs and tests.
class VirtualFrameClock final : public FrameClock {
 public:
  explicit VirtualFrameClock(double stepSeconds = 1.0 / 60.0) : step_(stepSeconds) {}
  double NextFrameSeconds() override { return step_; }
  double Step() const { return step_; }

 private:
  double step_;
};

// Local and UTC "now".
class WallClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~WallClock() = default;
  virtual TimePoint UtcNow() const = 0;
  // Offset of local time from UTC at the given moment, in seconds.
  virtual std::int64_t LocalOffsetSeconds(TimePoint at) const = 0;
};

// The machine's clock and time zone.
class SystemWallClock final : public WallClock {
 public:
  TimePoint UtcNow() const override { return std::chrono::system_clock::now(); }
  std::int64_t LocalOffsetSeconds(TimePoint at) const override;
};

// A settable clock for tests: a fixed offset and a moment that moves only when told.
class ManualWallClock final : public WallClock {
 public:
  explicit ManualWallClock(TimePoint now = {}, std::int64_t offsetSeconds = 0) : now_(now), offset_(offsetSeconds) {}
  TimePoint UtcNow() const override { return now_; }
  std::int64_t LocalOffsetSeconds(TimePoint) const override { return offset_; }
  void Set(TimePoint now) { now_ = now; }
  void Advance(std::chrono::system_clock::duration by) { now_ += by; }
  void SetOffset(std::int64_t offsetSeconds) { offset_ = offsetSeconds; }

 private:
  TimePoint now_;
  std::int64_t offset_;
};

}  // namespace engine

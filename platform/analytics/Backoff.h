#pragma once
// Exponential back-off with jitter: the ceiling starts at the base and
// doubles with every failure up to the maximum; each wait is drawn uniformly
// from the upper half of the current ceiling.
#include <chrono>
#include <cstdint>
#include <random>

namespace platform::analytics {

class Backoff {
 public:
  Backoff(std::chrono::milliseconds base, std::chrono::milliseconds max, std::uint64_t seed);
  // The wait before the next attempt after one more failure.
  std::chrono::milliseconds Next();
  // After a success the next failure waits about the base again.
  void Reset() { failures_ = 0; }

 private:
  std::chrono::milliseconds base_;
  std::chrono::milliseconds max_;
  int failures_ = 0;
  std::mt19937_64 random_;
};

}  // namespace platform::analytics

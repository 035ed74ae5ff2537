#pragma once
// The shared random generator, seedable for reproducible runs.
#include <cstdint>
#include <random>

namespace engine {

class Random {
 public:
  explicit Random(std::uint32_t seed = 5489u) : engine_(seed) {}
  void InitState(std::uint32_t seed) { engine_.seed(seed); }
  // Uniform integer in [minInclusive, maxExclusive); minInclusive when the range is empty.
  int Range(int minInclusive, int maxExclusive);
  // Uniform float in [0, 1).
  float Value();

 private:
  std::mt19937 engine_;
};

// 64 unpredictable bits from the system, for seeds that must differ between
// runs. One system call; any thread.
std::uint64_t SystemSeed();

}  // namespace engine

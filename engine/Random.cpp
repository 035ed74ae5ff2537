#include "engine/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace engine {

int Random::Range(int minInclusive, int maxExclusive) {
  if (maxExclusive <= minInclusive) return minInclusive;
  const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(maxExclusive) - minInclusive);
  // Rejection keeps the draw uniform and independent of the library's distributions.
  const std::uint64_t limit = (std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % span);
  std::uint64_t draw;
  do {
    draw = engine_();
  } while (draw >= limit);
  return static_cast<int>(minInclusive + static_cast<std::int64_t>(draw % span));
}

std::uint64_t SystemSeed() {
  std::uint64_t seed = 0;
  ssize_t got;
  do {
    got = ::getrandom(&seed, sizeof seed, 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof seed)) return seed;
  // A kernel without getrandom: the library's device (slower to open).
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

float Random::Value() { return static_cast<float>(engine_() >> 8) / static_cast<float>(1u << 24); }

}  // namespace engine

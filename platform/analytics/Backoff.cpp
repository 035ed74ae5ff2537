/*
 * Computes each retry wait from a count of past failures, which sets how often the base doubles.
 */
#include "platform/analytics/Backoff.h"

#include <algorithm>

namespace platform::analytics {

Backoff::Backoff(std::chrono::milliseconds base, std::chrono::milliseconds max, std::uint64_t seed)
    : base_(std::max(base, std::chrono::milliseconds(1))), max_(std::max(max, base_)), random_(seed) {}

std::chrono::milliseconds Backoff::Next() {
  std::int64_t ceiling = base_.count();
  for (int i = 0; i < failures_ && ceiling < max_.count(); ++i) ceiling *= 2;
  ceiling = std::min(ceiling, static_cast<std::int64_t>(max_.count()));
  // The count stops once the ceiling reaches the maximum, so the doubling stays bounded; base 1000
  // first draws 500 to 1000.
  if (ceiling < max_.count()) ++failures_;
  std::uniform_int_distribution<std::int64_t> pick(ceiling - ceiling / 2, ceiling);
  return std::chrono::milliseconds(pick(random_));
}

}  // namespace platform::analytics

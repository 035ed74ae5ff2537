#pragma once
// Means and ratios over players with 95 % intervals (normal approximation),
// and differences between two variants played by the same players.
#include <vector>

namespace simulate {

struct Interval {
  double mean = 0;
  double low = 0;
  double high = 0;
};

// The mean of the values.
Interval MeanOf(const std::vector<double>& values);
// Sum of ys over sum of xs (a figure per player-day, per session), its
// interval by the delta method over players.
Interval RatioOf(const std::vector<double>& ys, const std::vector<double>& xs);
// The mean of a - b, player by player.
Interval PairedMeanDifference(const std::vector<double>& a, const std::vector<double>& b);
// RatioOf(ya, xa) - RatioOf(yb, xb) of the same players.
Interval PairedRatioDifference(const std::vector<double>& ya, const std::vector<double>& xa,
                               const std::vector<double>& yb, const std::vector<double>& xb);

}  // namespace simulate

/*
 * Reduces one number per player to an estimate with a symmetric interval around it. Means use the
 * spread of the values themselves; ratios are first turned into one error term per player, so the
 * same spread formula serves both. Paired differences subtract player by player before measuring
 * the spread, so both sides must list the same players in the same order.
 */
#include "app/simulate/Statistics.h"

#include <cassert>
#include <cmath>

namespace simulate {
namespace {

constexpr double kZ95 = 1.959963984540054;

// The interval of the mean of per-player values (their own mean given).
Interval Around(double estimate, const std::vector<double>& terms) {
  const size_t n = terms.size();
  // One value has no spread and n - 1 would be a zero divisor, so the interval shrinks to the
  // estimate.
  if (n < 2) return {estimate, estimate, estimate};
  double mean = 0;
  for (double t : terms) mean += t;
  mean /= static_cast<double>(n);
  double squares = 0;
  for (double t : terms) squares += (t - mean) * (t - mean);
  const double half = kZ95 * std::sqrt(squares / static_cast<double>(n - 1) / static_cast<double>(n));
  return {estimate, estimate - half, estimate + half};
}

double Sum(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum;
}

// Each player's share of the ratio's error: (y - R x) / mean x.
std::vector<double> Influence(const std::vector<double>& ys, const std::vector<double>& xs, double& ratio) {
  assert(ys.size() == xs.size());
  const double sx = Sum(xs);
  std::vector<double> terms(ys.size(), 0.0);
  // When xs sum to zero the ratio is 0 and the terms stay 0, which gives a zero-width interval
  // instead of a division by zero.
  ratio = sx > 0 ? Sum(ys) / sx : 0.0;
  if (sx <= 0) return terms;
  const double meanX = sx / static_cast<double>(xs.size());
  // For ys 1, 9 and xs 1, 3 the ratio is 2.5 and meanX is 2, giving -0.75 and 0.75; the terms sum
  // to zero.
  for (size_t i = 0; i < ys.size(); ++i) terms[i] = (ys[i] - ratio * xs[i]) / meanX;
  return terms;
}

}  // namespace

Interval MeanOf(const std::vector<double>& values) {
  return Around(values.empty() ? 0.0 : Sum(values) / static_cast<double>(values.size()), values);
}

Interval RatioOf(const std::vector<double>& ys, const std::vector<double>& xs) {
  double ratio = 0;
  const std::vector<double> terms = Influence(ys, xs, ratio);
  return Around(ratio, terms);
}

Interval PairedMeanDifference(const std::vector<double>& a, const std::vector<double>& b) {
  assert(a.size() == b.size());
  std::vector<double> d(a.size());
  for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  return MeanOf(d);
}

Interval PairedRatioDifference(const std::vector<double>& ya, const std::vector<double>& xa,
                               const std::vector<double>& yb, const std::vector<double>& xb) {
  double ra = 0;
  double rb = 0;
  const std::vector<double> ta = Influence(ya, xa, ra);
  const std::vector<double> tb = Influence(yb, xb, rb);
  std::vector<double> d(ta.size());
  for (size_t i = 0; i < ta.size(); ++i) d[i] = ta[i] - tb[i];
  return Around(ra - rb, d);
}

}  // namespace simulate

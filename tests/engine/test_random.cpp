// The shared random generator.
#include <gtest/gtest.h>

#include <vector>

#include "engine/Random.h"

using namespace engine;

namespace {

TEST(RandomTest, SeededSequencesRepeatAndStayInRange) {
  Random a(7), b(7);
  for (int i = 0; i < 1000; ++i) {
    // The upper bound is excluded, so this yields 0 to 3.
    const int x = a.Range(0, 4);
    EXPECT_EQ(x, b.Range(0, 4));
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 4);
    const float v = a.Value();
    EXPECT_EQ(v, b.Value());
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
  // An empty range returns its lower bound.
  EXPECT_EQ(a.Range(3, 3), 3);
  // Reseeding must drop all progress, so a matches the fresh generator again.
  a.InitState(7);
  Random c(7);
  EXPECT_EQ(a.Range(-5, 1000000), c.Range(-5, 1000000));
}

TEST(RandomTest, RangeCoversEveryValue) {
  Random r(1);
  std::vector<int> seen(4, 0);
  for (int i = 0; i < 4000; ++i) ++seen[static_cast<size_t>(r.Range(0, 4))];
  // An even spread gives about 1000 each; 800 leaves slack.
  for (int count : seen) EXPECT_GT(count, 800);
}

}  // namespace

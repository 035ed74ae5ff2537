// The level schedule as a perfect player sees it, level by level and beyond
// the last row, plus the float sums of the progress steps.
#include <map>

#include "app/AutoplayBot.h"
#include "support/GameFixture.h"

namespace {

struct Row {
  int level;
  float interval;   // seconds between spawns
  int matches;      // to fill the bar
  int lanes;
  int colors;
  const char* banner;
};

// What each level plays like (the banner is the one announcing it).
const Row kRows[] = {
    {1, 3.0f, 5, 1, 1, "GO!"},
    {2, 2.5f, 5, 1, 1, "MORE SPEED!"},
    {3, 2.5f, 5, 1, 2, "NEW COLOR AVAILABLE!"},
    {4, 2.0f, 5, 1, 2, "MORE SPEED!"},
    {5, 1.75f, 5, 1, 2, "EVEN MORE SPEED!"},
    {6, 2.5f, 10, 2, 2, "DOUBLE FLOW!"},
    {7, 2.5f, 20, 1, 3, "NEW COLOR AVAILABLE!"},
    {8, 2.0f, 10, 2, 3, "MORE SPEED!"},
    {9, 1.75f, 5, 1, 3, "EVEN MORE SPEED!"},
    {10, 1.75f, 5, 2, 3, "DOUBLE FLOW!"},
    {11, 1.5f, 5, 2, 3, "EVEN MORE SPEED!"},
    {12, 1.25f, 5, 1, 3, "EVEN MORE SPEED!"},
    {13, 1.0f, 5, 1, 3, "MAX SPEED!"},
    {14, 1.0f, 5, 2, 3, "DOUBLE FLOW!"},
    {15, 1.75f, 10, 1, 4, "NEW COLOR AVAILABLE!"},
    {16, 1.5f, 10, 1, 4, "MORE SPEED!"},
    {17, 1.25f, 10, 1, 4, "EVEN MORE SPEED!"},
    {18, 1.75f, 10, 2, 4, "DOUBLE FLOW!"},
    {19, 1.5f, 10, 2, 4, "MORE SPEED!"},
    {20, 1.25f, 10, 2, 4, "EVEN MORE SPEED!"},
    {21, 1.0f, 10, 2, 4, "YOU ARE AMAZING!"},
    {22, 1.0f, 10, 2, 4, "YOU ARE THE BEST!!!"},
    {23, 1.0f, 10, 2, 4, "YOU ARE THE BEST!!!"},
};

}  // namespace

using GameSchedule = GameFixture;

TEST_F(GameSchedule, PerfectPlayThroughEveryRowAndBeyond) {
  AutoplayBot bot(runtime, AutoplayMode::Perfect, 1.0f, 7);
  // The bot follows controllers of scenes loaded after it; hand it this one.
  game().OnRestartButtonClick();
  runtime.StepFrames(2);
  log.clear();
  const double end = now() + 3000;
  while (game().gameLevel < 24 && now() < end) {
    bot.BeforeFrame();
    runtime.Step();
  }
  ASSERT_EQ(game().gameLevel, 24);
  EXPECT_TRUE(Events("game_over").empty());
  for (const auto& a : Events("arrive")) ASSERT_TRUE(a.flag) << "miss at " << a.t;

  const auto levels = Events("level");
  const auto spawns = Events("spawn");
  const auto arrivals = Events("arrive");
  const auto banners = Events("banner");
  ASSERT_GE(levels.size(), 23u);
  double levelStart = Events("tap")[0].t;
  for (const Row& row : kRows) {
    SCOPED_TRACE("level " + std::to_string(row.level));
    const double levelEnd = levels[static_cast<size_t>(row.level - 1)].t;
    EXPECT_EQ(levels[static_cast<size_t>(row.level - 1)].a, row.level + 1);
    std::vector<Recorded> inLevel, judged;
    for (const auto& s : spawns) {
      if (s.t > levelStart && s.t < levelEnd + 1e-9) inLevel.push_back(s);
    }
    for (const auto& a : arrivals) {
      if (a.t > levelStart && a.t < levelEnd + 1e-9) judged.push_back(a);
    }
    EXPECT_EQ(static_cast<int>(judged.size()), row.matches);
    ASSERT_GE(inLevel.size(), 2u);
    for (size_t i = 1; i < inLevel.size(); ++i) {
      EXPECT_NEAR(inLevel[i].t - inLevel[i - 1].t, row.interval, 1e-6);
    }
    // A figure flies exactly one spawn interval.
    EXPECT_NEAR(judged[0].t - inLevel[0].t, row.interval, 1e-6);
    std::map<int, int> lanes;
    int maxColor = 0;
    for (size_t i = 0; i < inLevel.size(); ++i) {
      ++lanes[inLevel[i].a];
      maxColor = std::max(maxColor, inLevel[i].c);
      if (row.lanes == 2 && i > 0) {
        EXPECT_NE(inLevel[i].a, inLevel[i - 1].a);
      }
    }
    EXPECT_EQ(static_cast<int>(lanes.size()), row.lanes);
    EXPECT_LT(maxColor, row.colors);
    // The row's banner: 3 s after the arrival that filled the previous bar
    // (grows 1 s later), "GO!" at 6 s and the first spawn at 7 s.
    if (row.level > 1) {
      const double previousEnd = levels[static_cast<size_t>(row.level - 2)].t;
      std::vector<Recorded> shown;
      for (const auto& b : banners) {
        if (b.t > previousEnd + 1e-9 && b.t < inLevel[0].t + 1e-9) shown.push_back(b);
      }
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[0].text, row.banner);
      EXPECT_NEAR(shown[0].t - previousEnd, 3.0, 1e-6);
      EXPECT_EQ(shown[0].a, 1000);
      EXPECT_EQ(shown[1].text, "GO!");
      EXPECT_NEAR(shown[1].t - previousEnd, 6.0, 1e-6);
      EXPECT_NEAR(inLevel[0].t - previousEnd, 7.0, 1e-6);
    }
    levelStart = levelEnd;
  }
  // The second lane's first figure of the load comes along element 1.
  const Recorded* firstTwoLane = nullptr;
  for (const auto& s : spawns) {
    if (s.t > levels[4].t) {
      firstTwoLane = &s;
      break;
    }
  }
  ASSERT_NE(firstTwoLane, nullptr);
  EXPECT_EQ(firstTwoLane->a, 1);
}

TEST(ProgressSteps, SinglePrecisionSumsFillTheBarExactly) {
  struct Case {
    float step;
    int additions;
  };
  for (const Case c : {Case{0.2f, 5}, Case{0.1f, 10}, Case{0.05f, 20}}) {
    float progress = 0.0f;
    int count = 0;
    while (progress < 1.0f) {
      progress += c.step;
      ++count;
    }
    EXPECT_EQ(count, c.additions) << c.step;
  }
}

// The game's constants and key objects.
#include <gtest/gtest.h>

#include <string>

#include "game/GameHelper.h"
#include "game/Key.h"

namespace {

TEST(Key, KeyObjectsExistOnFirstUseWithTheirNames) {
  // Nothing in this test touches Key before this line.
  EXPECT_EQ(Key::Analytics().Event.GameOver, "GameOver");
  EXPECT_EQ(Key::Analytics().Event.ShowInterstitial, "ShowInterstitial");
  EXPECT_EQ(Key::Analytics().Event.StartSession, "StartSession");
  EXPECT_EQ(Key::Analytics().PropertyName.Level, "Level");
  EXPECT_EQ(Key::Analytics().PropertyName.Progress, "Progress");
  EXPECT_EQ(Key::Analytics().PropertyName.FullReferrerString, "FullReferrerString");
  EXPECT_EQ(Key::Timer().showads, "showads");
}

// Addresses are compared, not contents, so an accessor that returned a fresh or copied object
// would fail even with equal texts. The last three checks tie GameHelper's accessors to the
// members inside the one Key::Analytics() object.
TEST(Key, KeyObjectsAreCreatedOnceAndSharedWithGameHelper) {
  EXPECT_EQ(&Key::Analytics(), &Key::Analytics());
  EXPECT_EQ(&Key::Timer(), &Key::Timer());
  EXPECT_EQ(&Key::Prefs(), &Key::Prefs());
  EXPECT_EQ(&Key::Localize(), &Key::Localize());
  EXPECT_EQ(&Key::Iap(), &Key::Iap());
  EXPECT_EQ(&GameHelper::KeyEvent(), &Key::Analytics().Event);
  EXPECT_EQ(&GameHelper::KeyPropertyName(), &Key::Analytics().PropertyName);
  EXPECT_EQ(&GameHelper::KeyPropertyValue(), &Key::Analytics().PropertyValue);
}

TEST(Key, BannerAndStoreTexts) {
  const struct {
    const char* actual;
    const char* expected;
  } cases[] = {
      {Key::IsFirstSession, "IsFirstSession"}, {Key::faster, "MORE SPEED!"},
      {Key::morefaster, "EVEN MORE SPEED!"},   {Key::topspeed, "MAX SPEED!"},
      {Key::newcolor, "NEW COLOR AVAILABLE!"}, {Key::newaxis, "DOUBLE FLOW!"},
      {Key::go, "GO!"},                        {Key::ouch, "OUCH!"},
      {Key::gameover, "TRY AGAIN"},            {Key::amazing, "YOU ARE AMAZING!"},
      {Key::best, "YOU ARE THE BEST!!!"},
  };
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two const char pointers would compare
  // addresses instead.
  for (const auto& c : cases) EXPECT_STREQ(c.actual, c.expected);
}

// Exact equality works here because each value, such as 1.5 or 0.25, has an exact binary form.
TEST(Key, TuningValues) {
  EXPECT_EQ(Key::TimeStartGameDelay, 3.0f);
  EXPECT_EQ(Key::TimeTillNewLevelStart, 3.0f);
  EXPECT_EQ(Key::TimeFailPause, 0.0f);
  EXPECT_EQ(Key::TimeBetweenSpawn, 3.0f);
  EXPECT_EQ(Key::TimeFromSpawnToStart, 1.5f);
  EXPECT_EQ(Key::TimeFromStartToCube, 1.5f);
  EXPECT_EQ(Key::TimeDelayFigure, 0.0f);
  EXPECT_EQ(Key::TimeForChanging, 0.25f);
  EXPECT_EQ(Key::MaxLifeCount, 3);
  EXPECT_EQ(Key::InterstitialDelayTime, 60.0f);
}

TEST(Key, FiveProgressStepsFillTheBarExactly) {
  // Widening to double is exact, so this pins the very float nearest to 0.2, which lies slightly
  // above it.
  EXPECT_EQ(static_cast<double>(Key::GameProgressStep), 0.20000000298023224);
  // The volatile makes each sum be stored and rounded to float. The total then runs through about
  // 0.2, 0.4, 0.6 and 0.8, and the last addition, about 1.000000015, rounds to exactly 1.
  volatile float fill = 0.0f;  // summed at run time, in single precision
  for (int i = 0; i < 5; ++i) fill = fill + Key::GameProgressStep;
  EXPECT_EQ(fill, 1.0f);
}

}  // namespace

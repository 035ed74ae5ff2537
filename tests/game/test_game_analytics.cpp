// The game's analytics events and interstitial pacing, against a plugin that
// records what it is asked.
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "game/AdsBehaviour.h"
#include "game/Analytics.h"
#include "game/Key.h"
#include "sdk/ads/DummyPlugin.h"
#include "sdk/ads/KestruneLocator.h"
#include "support/GameFixture.h"

namespace {

// A plugin component: found by the locator, with a ready interstitial.
class RecordingPlugin : public engine::Component, public Kestrune::DummyPlugin {
 public:
  bool loaded = true;
  // Counts the questions, which lets a test tell "asked and not ready" from "not asked at all".
  int loadedAsked = 0;
  // Borrowed from the fixture, which owns the list. AddPlugin sets it, and it must be set before
  // ShowInterstitial runs.
  std::vector<std::string>* sequence = nullptr;
  bool IsInterstitialLoaded() const override {
    // The interface makes this method const. Casting it away is valid here because the component
    // itself is not a const object.
    ++const_cast<RecordingPlugin*>(this)->loadedAsked;
    return loaded;
  }
  void ShowInterstitial() override { sequence->push_back("show"); }
  std::string GetReferrer() override { return "utm_source=store"; }
};

struct Logged {
  std::string event;
  nlohmann::ordered_json props, userProps;
};

// Puts the game on a clock the test moves by hand and records events. Names of events and the
// plugin's "show" go into one list, sequence, so their relative order can be checked.
class GameAnalytics : public GameFixture {
 protected:
  GameAnalytics() : GameFixture(Sdk::Without), clock(std::chrono::system_clock::now(), 3600) {
    engine::InstallWallClock(&clock);
    logging = Analytics::Logged().Subscribe([this](const std::string& e, const auto& p, const auto& u) {
      logged.push_back({e, p, u});
      sequence.push_back(e);
    });
  }
  ~GameAnalytics() override {
    // Unsubscribes and removes the clock before the members they point to are destroyed; the base
    // fixture is torn down after that.
    logging.Reset();
    engine::InstallWallClock(nullptr);
  }
  RecordingPlugin& AddPlugin() {
    auto& plugin = runtime.CreateObject("Plugin").AddComponent<RecordingPlugin>();
    plugin.sequence = &sequence;
    return plugin;
  }
  // Plays a run that loses every figure, then waits for the start screen.
  void LoseARun() {
    Press();
    MissThreeFigures();
    // Counted before the wait, so a start screen from an earlier run does not satisfy it.
    const size_t screens = Events("start_screen").size();
    // A failing ASSERT in a helper leaves the helper only; the calling test goes on.
    ASSERT_TRUE(StepUntil([&] { return Events("start_screen").size() > screens; }, 10));
  }
  size_t Count(const std::string& event) const {
    return static_cast<size_t>(std::count(sequence.begin(), sequence.end(), event));
  }

  engine::ManualWallClock clock;
  std::vector<Logged> logged;
  std::vector<std::string> sequence;
  engine::Subscription logging;
};

}  // namespace

TEST_F(GameAnalytics, EventsCarryTheirPropertiesAndTheReferrer) {
  auto& plugin = AddPlugin();
  // With no interstitial ready, the event list holds no ShowInterstitial entry between those
  // checked here.
  plugin.loaded = false;
  // The scene's creation restarted the pacing timer.
  EXPECT_TRUE(engine::Prefs().HasKey(Key::Timer().showads));
  LoseARun();
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[0].event, "StartSession");
  EXPECT_TRUE(logged[0].props.empty());
  EXPECT_EQ(logged[0].userProps, nlohmann::ordered_json({{"FullReferrerString", "utm_source=store"}}));
  EXPECT_EQ(logged[1].event, "GameOver");
  EXPECT_EQ(logged[1].props["Level"], 1);
  EXPECT_FLOAT_EQ(logged[1].props["Progress"].get<float>(), game().gameCurrentProgress);
  EXPECT_EQ(logged[1].userProps["FullReferrerString"], "utm_source=store");
}

// The limit is strict, and a shown interstitial restarts the timer. After the load, 50 s is too
// early and 50 + 11 = 61 s is enough. Counting from there, 60 s is still too early and 60 + 1 = 61
// s is enough again.
TEST_F(GameAnalytics, PacingOffersAnInterstitialOnlyAfterMoreThanSixtySeconds) {
  auto& plugin = AddPlugin();
  // 50 s after the scene loaded: nothing shown, and the plugin is not even asked.
  clock.Advance(std::chrono::seconds(50));
  LoseARun();
  EXPECT_EQ(plugin.loadedAsked, 0);
  EXPECT_EQ(Count("show"), 0u);
  EXPECT_EQ(Count("ShowInterstitial"), 0u);

  // 61 s after the load: shown, then the event.
  clock.Advance(std::chrono::seconds(11));
  LoseARun();
  ASSERT_EQ(Count("show"), 1u);
  const auto show = std::find(sequence.begin(), sequence.end(), "show");
  // Checked before the next entry is read, since "show" could be the last one.
  ASSERT_NE(show + 1, sequence.end());
  EXPECT_EQ(*(show + 1), "ShowInterstitial");
  EXPECT_TRUE(logged.back().props.empty());

  // Less than 61 s after that interstitial: none.
  clock.Advance(std::chrono::seconds(60));
  LoseARun();
  EXPECT_EQ(Count("show"), 1u);
  clock.Advance(std::chrono::seconds(1));
  LoseARun();
  EXPECT_EQ(Count("show"), 2u);
}

// The clock has not moved since the load, so the paced way would refuse. The order is also the
// reverse of the paced one, where "show" comes before the event.
TEST_F(GameAnalytics, HardShowSkipsTheTimerAndSendsTheEventFirst) {
  auto& plugin = AddPlugin();
  EXPECT_TRUE(AdsBehaviour::ShowInterstitialHard());
  ASSERT_EQ(sequence, (std::vector<std::string>{"ShowInterstitial", "show"}));
  plugin.loaded = false;
  // With nothing loaded the call reports false, and the plugin is not told to show.
  EXPECT_FALSE(AdsBehaviour::ShowInterstitialHard());
  EXPECT_EQ(Count("show"), 1u);
}

TEST_F(GameAnalytics, WithoutTheSdkNothingIsShownAndTheReferrerIsEmpty) {
  // Five minutes is well past the 60 s limit, so pacing is not what holds the interstitial back;
  // the absent plugin is.
  clock.Advance(std::chrono::minutes(5));
  LoseARun();
  EXPECT_EQ(Count("ShowInterstitial"), 0u);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].userProps["FullReferrerString"], "");
}

TEST_F(GameAnalytics, AClockSetBackKeepsThePacingClosed) {
  AddPlugin();
  // The elapsed time becomes about -7200 s, which is not more than 60. The plugin has an
  // interstitial ready, so the timer is what prevents it.
  clock.Advance(-std::chrono::hours(2));
  LoseARun();
  EXPECT_EQ(Count("show"), 0u);
}

// The ads manager: interstitial pacing, disabling interstitials, the
// waterfalls built from the queues, and the rewarded wrapper's callback
// queue and time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sdk/ads/AdsManager.h"
#include "sdk/ads/networks/KestruneInterstitialWrapper.h"
#include "sdk/ads/networks/KestruneRewardedWrapper.h"
#include "support/AdsWorld.h"
#include "support/LogCapture.h"

namespace {

using namespace ads_test;
using Kestrune::AdNetwork;
using Kestrune::AdsManager;
using Kestrune::SettingsSDK;

// Ten frames a second, so game times land on tenths.
class AdsManagerTest : public AdsWorld {
 protected:
  AdsManagerTest() : AdsWorld(0.1) { QueueMopub(); }
  static void QueueMopub() {
    SettingsSDK::AddToAdsNetworkQueue(SettingsSDK::AdTypes::Interstitial, AdNetwork::Mopub);
    SettingsSDK::AddToAdsNetworkQueue(SettingsSDK::AdTypes::Rewarded, AdNetwork::Mopub);
  }
  void At(double t) {
    while (now() + 1e-9 < t) Frame();
  }
  void Frame() {
    runtime.Step();
    if (manager) manager->OnUpdate();
  }
  bool Loaded() { return manager->IsInterstitialLoadedMethod() && manager->IsRewardedVideoLoadedMethod(); }
  std::unique_ptr<AdsManager> manager;
};

TEST_F(AdsManagerTest, PacingCountsFromTheLastShowWithTheHalfSecondRule) {
  const struct {
    double shownAt, calledAt;
    bool passes;
  } cases[] = {
      {100.0, 130.0, false},  // 100 is not below 130 - 30
      {100.0, 130.1, true},
      {100.0, 115.0, false},
      {0.3, 5.0, true},  // a show in the first half second counts as none
      {0.5, 5.0, false},
  };
  for (const auto& c : cases) {
    engine::Runtime clock(std::make_unique<engine::VirtualFrameClock>(0.1));
    const engine::Runtime::Scope current(clock);
    AdsManager m(30.0f, 20, {}, {});
    while (clock.time().time + 1e-9 < c.shownAt) clock.Step();
    m.SetInterstitialShownTime();
    while (clock.time().time + 1e-9 < c.calledAt) clock.Step();
    EXPECT_EQ(m.CheckInterstitialDelay(), c.passes) << c.shownAt << " -> " << c.calledAt;
  }
}

TEST_F(AdsManagerTest, ShowsAtTheFirstCallAndThenOnlyAfterTheDelay) {
  manager = std::make_unique<AdsManager>(30.0f, 20);
  // Nothing loaded: the pacing passes but nothing happens and no time is kept.
  manager->ShowInterstitial();
  EXPECT_EQ(manager->lastTimeInterstitialShown(), 0.0f);
  At(100.0);
  ASSERT_TRUE(manager->IsInterstitialLoadedMethod());
  LogCapture log(engine::LogType::Info);
  manager->ShowInterstitial();
  EXPECT_EQ(sdk().ShowCount(), 1);
  EXPECT_FLOAT_EQ(manager->lastTimeInterstitialShown(), 100.0f);
  EXPECT_TRUE(log.AnyContains("Show Mopub interstitial"));
  At(130.0);
  ASSERT_TRUE(manager->IsInterstitialLoadedMethod());
  manager->ShowInterstitial();
  EXPECT_EQ(sdk().ShowCount(), 1);
  At(130.1);
  manager->ShowInterstitial();
  EXPECT_EQ(sdk().ShowCount(), 2);
}

TEST_F(AdsManagerTest, DisablingInterstitialsLeavesRewardedVideos) {
  manager = std::make_unique<AdsManager>(30.0f, 20);
  At(2.0);
  ASSERT_TRUE(Loaded());
  manager->DisableInterstitialAds();
  EXPECT_FALSE(manager->IsInterstitialLoadedMethod());
  manager->ShowInterstitial();
  EXPECT_EQ(sdk().ShowCount(), 0);
  int completes = 0, closes = 0;
  manager->ShowRewarded([&] { ++completes; }, [&] { ++closes; });
  EXPECT_EQ(sdk().ShowCount(), 1);
  EXPECT_TRUE(manager->IsRewardedVideoShowingMethod());
  At(8.0);
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(closes, 1);
  EXPECT_THROW(manager->ShowBanner(), std::logic_error);
  EXPECT_THROW(manager->HideBanner(), std::logic_error);
}

TEST_F(AdsManagerTest, QueuesTakeEachNetworkOnceAndPassOverThoseWithoutAnAdapter) {
  const struct {
    std::vector<AdNetwork> queue;
    size_t adapters;
    bool loads;
  } cases[] = {
      {{AdNetwork::Mopub, AdNetwork::Mopub}, 1, true},
      {{AdNetwork::Admob, AdNetwork::Mopub}, 2, true},
      {{AdNetwork::Admob, AdNetwork::Vungle}, 2, false},
      {{}, 0, false},
  };
  for (const auto& c : cases) {
    Kestrune::KestruneInterstitialWrapper interstitial(c.queue);
    Kestrune::KestruneRewardedWrapper rewarded(c.queue);
    EXPECT_EQ(interstitial.networkWrappers().size(), c.adapters);
    EXPECT_EQ(interstitial.networksQueue(), c.queue);
    EXPECT_EQ(rewarded.networkWrappers().size(), c.adapters);
    rewarded.Load();
    interstitial.Load();
    Seconds(2);
    EXPECT_EQ(rewarded.IsLoaded(), c.loads);
  }
  // However often the adapter was taken in, the SDK got one request of each kind.
  EXPECT_EQ(Count("interstitial", "request"), 1);
  EXPECT_EQ(Count("rewarded", "request"), 1);
}

// ---- The rewarded wrapper

class RewardedWrapperTest : public AdsManagerTest {
 protected:
  RewardedWrapperTest() {
    manager = std::make_unique<AdsManager>(30.0f, 20);
    At(2.0);
  }
  Kestrune::KestruneRewardedWrapper& wrapper() { return *manager->rewarded(); }
  // The adapter's reports, as the wrapper handed them to it.
  void ReportReward() { mopub().onComplete(); }
  void ReportClose() { mopub().onClose(); }
  std::vector<std::string> ran;
  Kestrune::KestruneRewardedWrapper::Callback Record(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

TEST_F(RewardedWrapperTest, ReportsOfAFrameRunInTheNextUpdateInOrder) {
  ASSERT_TRUE(wrapper().IsLoaded());
  wrapper().Show(Record("complete"), Record("close"));
  ReportReward();
  ReportClose();
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(wrapper().IsShowing());
  manager->OnUpdate();
  EXPECT_EQ(ran, (std::vector<std::string>{"complete", "close"}));
}

TEST_F(RewardedWrapperTest, WhatTheCallerGaveDecidesWhatRuns) {
  const struct {
    bool complete, close;
    bool reward;  // the user watched to the end
    std::vector<std::string> expected;
  } cases[] = {
      {true, true, false, {"close"}},  // skipped
      {false, true, true, {}},         // without a reward callback nothing runs
      {true, false, true, {"complete"}},
  };
  for (const auto& c : cases) {
    ran.clear();
    wrapper().Show(c.complete ? Record("complete") : nullptr, c.close ? Record("close") : nullptr);
    if (c.reward) ReportReward();
    ReportClose();
    EXPECT_FALSE(wrapper().IsShowing());
    manager->OnUpdate();
    EXPECT_EQ(ran, c.expected);
  }
}

TEST_F(RewardedWrapperTest, ACallbackMayReportAgainAndAFailingOneStopsNoOther) {
  wrapper().Show(
      [this] {
        ran.push_back("complete");
        ReportClose();  // queued during the drain, run in the same drain
        throw std::runtime_error("game bug");
      },
      Record("close"));
  ReportReward();
  manager->OnUpdate();
  EXPECT_EQ(ran, (std::vector<std::string>{"complete", "close"}));
}

TEST_F(RewardedWrapperTest, ReportsFromAnotherThreadRunOnTheMainThread) {
  const auto main = std::this_thread::get_id();
  bool onMain = false;
  wrapper().Show([&] { onMain = std::this_thread::get_id() == main; }, nullptr);
  std::thread([this] { ReportReward(); }).join();
  manager->OnUpdate();
  EXPECT_TRUE(onMain);
}

TEST_F(RewardedWrapperTest, ShowingTimesOutAfter10sOfRealTimeEvenWithTheGameStopped) {
  // A 30-second video: no report comes for a long while.
  manager.reset();
  RestartSdkProcess(QuickDemand(30.0), "long videos");
  QueueMopub();
  manager = std::make_unique<AdsManager>(30.0f, 20);
  At(5.0);
  ASSERT_TRUE(manager->IsRewardedVideoLoadedMethod());
  runtime.SetTimeScale(0.0f);
  LogCapture log(engine::LogType::Info);
  manager->ShowRewarded(Record("complete"), Record("close"));
  ASSERT_TRUE(manager->IsRewardedVideoShowingMethod());
  runtime.StepSeconds(5.0);
  manager->OnUpdate();
  wrapper().Show(Record("second"), nullptr);
  EXPECT_TRUE(log.AnyContains("Already showing!"));
  runtime.StepSeconds(5.0);
  Frame();
  EXPECT_FALSE(manager->IsRewardedVideoShowingMethod());
  EXPECT_NEAR(runtime.time().time, 5.0, 1e-6);  // no game time has passed
  EXPECT_EQ(sdk().ShowCount(), 1);
  // The first video is still on screen: a new request is not taken, so its
  // reward still reaches the callbacks of the request that started it. The
  // refusal says why.
  manager->ShowRewarded(Record("second"), Record("second close"));
  EXPECT_EQ(sdk().ShowCount(), 1);
  const auto lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Rewarded video not shown: the last one is still on screen"), 1);
  runtime.StepSeconds(21.0);
  Frame();
  EXPECT_EQ(ran, (std::vector<std::string>{"complete", "close"}));
}

}  // namespace

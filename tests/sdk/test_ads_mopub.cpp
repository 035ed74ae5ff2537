// The mediation adapter over the mediation SDK: configuration by consent,
// the SDK's consent dialog first, loading and retries, rewards and closes,
// impression revenue, and events in any order or number.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sdk/ads/AdsManager.h"
#include "support/AdsWorld.h"
#include "engine/SettingsAssets.h"
#include "support/LogCapture.h"

namespace {

using namespace ads_test;
using Kestrune::AdNetwork;
using Kestrune::KestruneLocator;
using platform::mediation::AdDemand;
using platform::mediation::ImpressionData;
using platform::mediation::MediationSdk;

// Tests the adapter from both sides: the SDK below it is driven by time or by raising its events
// directly, and what the adapter passes upwards is read from the recorded calls and impressions.
class MopubNetworkTest : public AdsWorld {
 protected:
  // The adapter taken into both waterfalls, as the manager does, with
  // callbacks that record what reaches the wrapper.
  void Start() {
    auto& m = mopub();
    // Each kind is first initialised and then told to load, in that order, as the load depends on
    // what initialisation has set up.
    m.OnInitInterstitial();
    m.OnBeginLoadInterstitial();
    // The callbacks write to the same list as the plugin's own notifications, so their order
    // relative to those can be checked too.
    m.OnInitRewarded([this] { plugin->calls.push_back("onComplete"); }, [this] { plugin->calls.push_back("onClose"); });
    m.OnBeginLoadRewarded();
  }
  bool BothLoaded() { return mopub().isInterstitialLoaded && mopub().isRewardedLoaded; }
};

TEST_F(MopubNetworkTest, ConsentDecidesNpaLegitimateInterestAndTheNetworks) {
  const struct {
    bool personalised;
    const char* npa;
    bool legitimateInterest;
  } cases[] = {{false, "1", false}, {true, "0", true}};
  for (const auto& c : cases) {
    // The privacy data is shared state that BuildConfiguration reads when called, so it has to be
    // set first.
    KestruneLocator::userPrivacyData.canShowPersonalizedAds = c.personalised;
    const auto config = Kestrune::MopubNetwork::BuildConfiguration(kInterstitialUnit);
    // The size is asserted because the first and the last entry are taken by index below.
    ASSERT_EQ(config.mediatedNetworks.size(), 6u);
    EXPECT_EQ(config.mediatedNetworks[0].name, "AdMob");
    EXPECT_EQ(config.mediatedNetworks[0].Get("npa"), std::optional<std::string>(c.npa));
    EXPECT_EQ(config.mediatedNetworks[5].name, "Facebook");
    EXPECT_EQ(config.allowLegitimateInterest, c.legitimateInterest);
    EXPECT_EQ(config.adUnitId, kInterstitialUnit);
  }
  // The SDK is told what Init built.
  KestruneLocator::userPrivacyData.canShowPersonalizedAds = false;
  // The loop left personalised ads allowed, so the refusal set just above shows that Start reads
  // the consent afresh.
  Start();
  EXPECT_TRUE(sdk().configuration().NonPersonalisedAds());
  EXPECT_FALSE(sdk().configuration().allowLegitimateInterest);
}

TEST_F(MopubNetworkTest, StartsTheSdkAndLoadsBothKindsFromTheTokens) {
  // The capture begins before Start, since the line about the consent dialog is written during it.
  LogCapture log(engine::LogType::Info);
  Start();
  EXPECT_EQ(mopub().interstitialAdUnit, kInterstitialUnit);
  EXPECT_EQ(mopub().rewardedAdUnit, kRewardedUnit);
  EXPECT_TRUE(mopub().IsInterstitialEnabled());
  EXPECT_TRUE(mopub().IsRewardedEnabled());
  EXPECT_TRUE(log.AnyContains("ShouldShowConsentDialog=False"));
  ASSERT_TRUE(StepUntil([this] { return BothLoaded(); }, 2));
  EXPECT_TRUE(mopub().isInited);
  EXPECT_TRUE(log.AnyContains("MopubNetwork interstitial ads begin to load..."));
  EXPECT_TRUE(log.AnyContains("MopubNetwork rewarded ads loaded..."));
  // Every readiness question is logged.
  const size_t before = log.Count();
  EXPECT_TRUE(mopub().IsInterstitialReady());
  EXPECT_TRUE(mopub().IsInterstitialReady());
  // Two questions add two lines, so the second one is neither suppressed as a repeat nor answered
  // without logging.
  EXPECT_EQ(log.Count(), before + 2);
  EXPECT_EQ(log.Lines().back(), "MopubNetwork IsInterstitialReady");
}

TEST_F(MopubNetworkTest, TheSdksConsentDialogComesBeforeAnyRequest) {
  AdDemand demand = QuickDemand();
  demand.consentDialogOnFirstRun = true;
  sdk().SetDemand(demand, "test");
  // Without this the headless dialog would answer itself after about a second, and the wait below
  // would find it closed.
  sdk().SetUserCloses(true);  // someone has to answer
  LogCapture log(engine::LogType::Info);
  Start();
  EXPECT_TRUE(log.AnyContains("ShouldShowConsentDialog=True"));
  Seconds(5);
  EXPECT_TRUE(sdk().ConsentDialogOpen());
  EXPECT_TRUE(log.AnyContains("ShowConsentDialog"));
  // The open dialog holds back the initialisation itself, and with it both first requests.
  EXPECT_EQ(sdk().state(), MediationSdk::State::NotInitialised);
  EXPECT_EQ(Count("interstitial", "request") + Count("rewarded", "request"), 0);

  // The answer sets off the rest of the chain: the SDK initialises and each kind is requested
  // exactly once.
  sdk().AnswerConsentDialog(true);
  ASSERT_TRUE(StepUntil([this] { return BothLoaded(); }, 2));
  EXPECT_EQ(Count("interstitial", "request"), 1);
  EXPECT_EQ(Count("rewarded", "request"), 1);
  // The impression handler is subscribed too.
  mopub().ShowInterstitial();
  Seconds(0.3);
  ASSERT_EQ(plugin->impressions.size(), 1u);
}

TEST_F(MopubNetworkTest, AFailedLoadIsRetriedAfter30sOnlyWhenStillNotLoaded) {
  AdDemand demand = QuickDemand();
  // Unfilled for the first 5 s, so both first requests fail while those made about 30 s later
  // succeed.
  demand.faults.noFill = {{0, 5}};
  sdk().SetDemand(demand, "test");
  LogCapture log(engine::LogType::Info);
  Start();
  ASSERT_TRUE(StepUntil([this] { return Count("interstitial", "failed") == 1; }, 2));
  EXPECT_FALSE(mopub().isInterstitialLoading);
  EXPECT_TRUE(log.AnyContains("MopubNetwork interstitial ads failed to load... NO_FILL"));
  const double failedAt = now();

  // The rewarded side is retried 30 s later and loads then.
  Seconds(29.5);
  // At 29.5 s after the interstitial's failure the retry is not yet due, so the rewarded side
  // still has only its first request.
  EXPECT_EQ(Count("rewarded", "request"), 1);
  // The interstitial loads in the meantime, so its retry asks for nothing.
  mopub().LoadInterstitial();
  Seconds(1);
  ASSERT_TRUE(mopub().isInterstitialLoaded);
  // 31 s after the failure both retry times have passed, which makes the counts below final for
  // this round.
  StepUntil([&] { return now() > failedAt + 31; }, 5);
  // The first request and the one made by hand above. A retry that ignored the loaded state would
  // make it three.
  EXPECT_EQ(Count("interstitial", "request"), 2);
  // The first request and the retry, because nothing was loaded on this side in the meantime.
  EXPECT_EQ(Count("rewarded", "request"), 2);
  EXPECT_TRUE(StepUntil([] { return mopub().isRewardedLoaded; }, 2));
}

TEST_F(MopubNetworkTest, AfterADismissalItIsNotReadyUntilTheNextLoad) {
  Start();
  ASSERT_TRUE(StepUntil([this] { return BothLoaded(); }, 2));
  mopub().ShowInterstitial();
  EXPECT_EQ(mopub().lastBannerShownType, "interstitial");
  EXPECT_FALSE(mopub().IsInterstitialReady());  // on screen
  ASSERT_TRUE(StepUntil([this] { return Count("interstitial", "dismissed") == 1; }, 6));
  EXPECT_FALSE(mopub().IsInterstitialReady());
  // The dismissal has already started the next load, so a caller need not ask for one after a
  // show.
  EXPECT_TRUE(mopub().isInterstitialLoading);
  EXPECT_EQ(plugin->calls.back(), "plugin dismissed");
  ASSERT_TRUE(StepUntil([] { return mopub().IsInterstitialReady(); }, 1));
  // One loaded event from the start and one from the load that followed the dismissal.
  EXPECT_EQ(Count("interstitial", "loaded"), 2);
}

TEST_F(MopubNetworkTest, ARewardThenACloseRunInOrderAndStartTheNextLoad) {
  Start();
  ASSERT_TRUE(StepUntil([this] { return BothLoaded(); }, 2));
  mopub().ShowRewarded();
  EXPECT_FALSE(mopub().IsRewardedReady());
  ASSERT_TRUE(StepUntil([this] { return Count("rewarded", "closed") == 1; }, 6));
  // The show's own callback runs before the plugin-wide reward notice, and the close comes last. A
  // caller that gives out the reward in onComplete has therefore done so by the time onClose runs.
  EXPECT_EQ(plugin->calls, (std::vector<std::string>{"impression", "onComplete", "plugin reward", "onClose"}));
  EXPECT_TRUE(mopub().isRewardedLoading);
  // The second request comes from the close, not from the reward.
  EXPECT_EQ(Count("rewarded", "request"), 2);
}

TEST_F(MopubNetworkTest, RevenueIsClampedAndTitledByTheFormat) {
  Start();
  // A revenue of 0.2 passes unchanged, while 0.25 is reported as 0.0002 and not cut down to 0.2.
  // The title follows the format without regard to case, so "REWARD" counts as rewarded, and a
  // missing format falls back to the interstitial title.
  const struct {
    std::optional<std::string> format;
    double revenue;
    double reported;
    const char* title;
  } cases[] = {
      {"Interstitial", 0.25, 0.0002, "af_interstitial"},
      {"Interstitial", 0.2, 0.2, "af_interstitial"},
      {"Rewarded Video", 0.01, 0.01, "af_rewarded"},
      {"REWARD", 0.01, 0.01, "af_rewarded"},
      {std::nullopt, 0.03, 0.03, "af_interstitial"},
  };
  int serial = 0;
  for (const auto& c : cases) {
    ImpressionData data;
    data.adUnitFormat = c.format;
    data.publisherRevenue = c.revenue;
    data.networkName = "AppLovin";
    data.currency = "EUR";
    // The running number makes each record's text unique, because the adapter ignores a record
    // whose text it has already counted.
    data.JsonRepresentation = "{\"n\":" + std::to_string(++serial) + "}";
    // The unit is the interstitial one in each case, so the rewarded titles can only come from the
    // format.
    mopub().SetImpressionData(kInterstitialUnit, data);
    ASSERT_EQ(plugin->impressions.size(), static_cast<size_t>(serial));
    const Impression& got = plugin->impressions.back();
    EXPECT_DOUBLE_EQ(got.revenue, c.reported);
    EXPECT_EQ(got.title, c.title);
    // A missing format reaches the plugin as an empty string, although the title has its fallback.
    EXPECT_EQ(got.format, c.format.value_or(""));
    EXPECT_EQ(got.network, "AppLovin");
    EXPECT_EQ(got.currency, "EUR");
    EXPECT_EQ(got.json, data.JsonRepresentation);
  }
}

TEST_F(MopubNetworkTest, ARecordWithoutRevenueCountsOnlyAfterAShow) {
  Start();
  ImpressionData none;
  none.adUnitFormat = "Rewarded Video";
  none.JsonRepresentation = "{\"id\":1}";
  mopub().SetImpressionData(kRewardedUnit, none);
  // With neither a revenue nor an earlier show, the adapter has nothing to attach the record to
  // and drops it.
  EXPECT_TRUE(plugin->impressions.empty());
  ASSERT_TRUE(StepUntil([this] { return BothLoaded(); }, 2));
  mopub().ShowRewarded();
  none.JsonRepresentation = "{\"id\":2}";
  // No frame runs between the show and this call, so the SDK's own impression is still to come and
  // the single entry below is this record.
  mopub().SetImpressionData(kRewardedUnit, none);
  ASSERT_EQ(plugin->impressions.size(), 1u);
  const Impression& got = plugin->impressions[0];
  // Without a revenue the adapter builds the report itself: the format is the kind last shown, not
  // the record's "Rewarded Video", and the other values are fixed defaults with an empty text.
  EXPECT_EQ(got.format, "rewarded");
  EXPECT_EQ(got.network, "unknown");
  EXPECT_EQ(got.revenue, 0.0);
  EXPECT_EQ(got.currency, "USD");
  EXPECT_EQ(got.title, "af_rewarded");
  EXPECT_EQ(got.json, "");
}

TEST_F(MopubNetworkTest, EventsForOtherUnitsAndRepeatedRecordsAreIgnored) {
  Start();
  ImpressionData data;
  data.adUnitFormat = "Interstitial";
  data.publisherRevenue = 0.01;
  data.JsonRepresentation = "{\"id\":7}";
  mopub().SetImpressionData("other-app-unit", data);
  EXPECT_TRUE(plugin->impressions.empty());
  mopub().SetImpressionData(kInterstitialUnit, data);
  // The same text a second time is taken for a repeat, so the impression is counted once.
  mopub().SetImpressionData(kInterstitialUnit, data);
  EXPECT_EQ(plugin->impressions.size(), 1u);

  ASSERT_TRUE(StepUntil([this] { return BothLoaded(); }, 2));
  // A failure for another unit leaves this unit's state alone.
  sdk().InterstitialFailed.Raise("other-app-unit", "NO_FILL");
  sdk().RewardedExpired.Raise("other-app-unit");
  EXPECT_TRUE(mopub().isInterstitialLoaded);
  EXPECT_TRUE(mopub().isRewardedLoaded);
  // An expiry of this unit would call for a new load. The count still being 1 shows that the
  // foreign one did not.
  EXPECT_EQ(Count("rewarded", "request"), 1);
}

TEST_F(MopubNetworkTest, LoadingTwiceSubscribesOnce) {
  Start();
  // A second start of loading must not subscribe the handlers again, or the one show below would
  // give two rewards, two closes and two impressions.
  mopub().OnBeginLoadInterstitial();
  mopub().OnBeginLoadRewarded();
  ASSERT_TRUE(StepUntil([this] { return BothLoaded(); }, 2));
  mopub().ShowRewarded();
  ASSERT_TRUE(StepUntil([this] { return Count("rewarded", "closed") == 1; }, 6));
  EXPECT_EQ(std::count(plugin->calls.begin(), plugin->calls.end(), "onComplete"), 1);
  EXPECT_EQ(std::count(plugin->calls.begin(), plugin->calls.end(), "onClose"), 1);
  EXPECT_EQ(plugin->impressions.size(), 1u);
}

TEST_F(MopubNetworkTest, WithoutAnInterstitialUnitTheSdkIsNeverStarted) {
  // A token store without ad units.
  engine::SetResourcesDirectory(std::filesystem::temp_directory_path() / "cubeflow-no-resources");
  // The tokens are held in memory once read, so the store is reset to make the next access look in
  // the directory set above.
  Kestrune::IDChecker::KestruneIDChecker::ResetLocalTokenStorage();
  Start();
  Seconds(3);
  // The directory is a setting of the whole process, so it is put back for the tests that follow.
  engine::SetResourcesDirectory({});
  EXPECT_FALSE(mopub().IsInterstitialEnabled());
  EXPECT_FALSE(mopub().IsRewardedEnabled());
  EXPECT_EQ(sdk().state(), MediationSdk::State::NotInitialised);
  EXPECT_TRUE(adEvents.empty());
}

TEST_F(MopubNetworkTest, OneRewardAndOneClosePerShowWhateverTheSdkRepeats) {
  Start();
  ASSERT_TRUE(StepUntil([this] { return BothLoaded(); }, 2));
  // Before any show, reports are stray.
  sdk().RewardedReceivedReward.Raise(kRewardedUnit, "coins", 1.0f);
  sdk().RewardedClosed.Raise(kRewardedUnit);
  // Raised events reach the handlers at once, so the empty list needs no frame: both reports were
  // ignored for want of a show.
  EXPECT_TRUE(plugin->calls.empty());
  mopub().ShowRewarded();
  // The close first, the reward after it, each twice.
  sdk().RewardedClosed.Raise(kRewardedUnit);
  sdk().RewardedClosed.Raise(kRewardedUnit);
  sdk().RewardedReceivedReward.Raise(kRewardedUnit, "coins", 1.0f);
  sdk().RewardedReceivedReward.Raise(kRewardedUnit, "coins", 1.0f);
  // Four reports give one close and one reward, the latter seen as two entries. The impression is
  // absent because no frame has run since the show.
  EXPECT_EQ(plugin->calls, (std::vector<std::string>{"onClose", "onComplete", "plugin reward"}));
  // A dismissal without a show changes nothing.
  sdk().InterstitialDismissed.Raise(kInterstitialUnit);
  EXPECT_TRUE(mopub().isInterstitialLoaded);
}

// Events in any order or number, through the manager as the plugin drives
// it: every rewarded show gives exactly one reward and one close, every
// interstitial show one dismissal and every show one impression; nothing
// shows twice at once.
TEST_F(MopubNetworkTest, EventsInAnyOrderOrNumberNeverDoubleOrLoseAnything) {
  AdDemand demand = QuickDemand(3.0);
  demand.faults.duplicateShare = 0.5;
  demand.faults.otherUnitShare = 0.5;
  demand.faults.lateShare = 0.5;
  demand.faults.lateMinSeconds = 0.1;
  demand.faults.lateMaxSeconds = 6.0;
  sdk().SetDemand(demand, "faulty");
  // A fixed seed makes the faulty sequence repeatable, so a failure can be run again unchanged.
  runtime.random().InitState(11);
  Kestrune::SettingsSDK::AddToAdsNetworkQueue(Kestrune::SettingsSDK::AdTypes::Interstitial, AdNetwork::Mopub);
  Kestrune::SettingsSDK::AddToAdsNetworkQueue(Kestrune::SettingsSDK::AdTypes::Rewarded, AdNetwork::Mopub);
  Kestrune::AdsManager manager(0.0f, 20);
  int completes = 0, closes = 0, doubleShows = 0;
  for (int i = 0; i < 400; ++i) {
    // The state is taken before the request: a show count that rises although an ad was already on
    // screen means two ads at once.
    const bool busy = sdk().AdOnScreen() != nullptr;
    const long long before = sdk().ShowCount();
    // Of the 400 rounds, 134 ask for a rewarded video (0, 3, up to 399) and 266 for an
    // interstitial. Many are turned down, so the totals below are compared with the shows that
    // really took place.
    if (i % 3 == 0) {
      manager.ShowRewarded([&] { ++completes; }, [&] { ++closes; });
    } else {
      manager.ShowInterstitial();
    }
    if (busy && sdk().ShowCount() != before) ++doubleShows;
    for (int f = 0; f < 60; ++f) {
      runtime.Step();
      // The manager is updated after each frame, so it sees the events of that frame before the
      // next request.
      manager.OnUpdate();
    }
  }
  // Lets everything outstanding arrive: a video of 3 s and delays of up to 6 s fit well within 20
  // s, and no new show is asked for.
  Seconds(20);
  manager.OnUpdate();
  const int rewardedShows = Count("rewarded", "shown");
  const int interstitialShows = Count("interstitial", "shown");
  // Enough shows of both kinds are required first, or the equalities below could hold with zero on
  // each side.
  ASSERT_GT(rewardedShows, 10);
  ASSERT_GT(interstitialShows, 10);
  EXPECT_EQ(doubleShows, 0);
  EXPECT_EQ(completes, rewardedShows);
  EXPECT_EQ(closes, rewardedShows);
  EXPECT_EQ(std::count(plugin->calls.begin(), plugin->calls.end(), "plugin reward"), rewardedShows);
  EXPECT_EQ(std::count(plugin->calls.begin(), plugin->calls.end(), "plugin dismissed"), interstitialShows);
  // Each show has one impression, although half of the events may be doubled, late or joined by
  // one for another unit.
  EXPECT_EQ(static_cast<int>(plugin->impressions.size()), rewardedShows + interstitialShows);
}

}  // namespace

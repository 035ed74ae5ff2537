// The plugin locator, the do-nothing plugin and the network enumerations.
#include <gtest/gtest.h>

#include "support/LogCapture.h"

#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "sdk/ads/DummyPlugin.h"
#include "sdk/ads/KestruneLocator.h"
#include "sdk/common/Networks.h"
#include "sdk/SdkProcess.h"

using Kestrune::AdNetwork;
using Kestrune::AdPlacement;
using Kestrune::AnalyticsNetwork;
using Kestrune::DummyPlugin;
using Kestrune::IKestrune;
using Kestrune::KestruneLocator;

namespace {

// Compared below with the full list of captured warnings, so it must match the logged text to the
// letter.
constexpr const char* kDummyWarning = "Kestrune SDK not configured properly at this scene. Create dummy.";

// A plugin component standing in for the SDK's own.
class FakePlugin : public engine::Component, public DummyPlugin {
 public:
  // The dummy answers GetReferrer with an empty string, so this value alone tells a test which of
  // the two plugins the locator returned.
  std::string GetReferrer() override { return "utm_source=test"; }
};

// The locator keeps its first answer for as long as the SDK process state lives, so each test gets
// a fixture with fresh state. Without that, a dummy chosen in one test would be returned in the
// next, and the warning counts would depend on the order in which tests run.
class LocatorTest : public ::testing::Test {
 protected:
  // Ended and made again where a test starts as a new process.
  std::optional<Kestrune::SdkProcess> sdkProcess{std::in_place};
  LogCapture warnings{engine::LogType::Warning};
};

TEST_F(LocatorTest, WithoutAPluginTheDummyAnswersAndTheWarningComesOnce) {
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  runtime.CreateObject("Game");
  IKestrune& plugin = KestruneLocator::getPlugin();
  EXPECT_NE(dynamic_cast<DummyPlugin*>(&plugin), nullptr);
  EXPECT_EQ(&KestruneLocator::getPlugin(), &plugin);
  // Checked after two lookups: the comparison takes in the whole list, so a warning repeated by
  // the second call would make it two lines long and fail.
  EXPECT_EQ(warnings.Lines(), std::vector<std::string>{kDummyWarning});

  EXPECT_FALSE(plugin.IsInterstitialLoaded());
  EXPECT_FALSE(plugin.IsRewardedVideoLoaded());
  EXPECT_FALSE(plugin.IsRewardedVideoShowing());
  EXPECT_FALSE(plugin.isNewAppsFlyerUser());
  EXPECT_EQ(plugin.GetReferrer(), "");
  EXPECT_EQ(plugin.GetUserIds(), "");
  EXPECT_EQ(plugin.GetSceneObject(), nullptr);
  EXPECT_FALSE(plugin.ShowNativeOn(nullptr, nullptr));
}

TEST_F(LocatorTest, WorksWithoutAnyRuntime) {
  ASSERT_EQ(engine::Runtime::CurrentOrNull(), nullptr);
  EXPECT_EQ(KestruneLocator::getPlugin().GetReferrer(), "");
  EXPECT_EQ(warnings.Lines().size(), 1u);
}

TEST_F(LocatorTest, FindsThePluginComponentAndKeepsItAcrossSceneLoads) {
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  // Set by the first scene's builder below, so it stays null until LoadScene(0) has run.
  FakePlugin* fake = nullptr;
  runtime.SetBuildList({
      [&fake](engine::Runtime& rt) {
        auto& object = rt.CreateObject("KestrunePlugin");
        // Scene 1 creates no plugin of its own, so the object must outlive the load of scene 1.
        // Otherwise the lookup would find nothing and fake would point at a destroyed component.
        object.DontDestroyOnLoad();
        fake = &object.AddComponent<FakePlugin>();
      },
      [](engine::Runtime& rt) { rt.CreateObject("Game"); },
  });
  runtime.LoadScene(0);
  runtime.LoadScene(1);
  ASSERT_NE(fake, nullptr);
  IKestrune& plugin = KestruneLocator::getPlugin();
  // FakePlugin has two base classes, so its IKestrune part need not sit at the address of the
  // whole object; the cast compares like with like.
  EXPECT_EQ(&plugin, static_cast<IKestrune*>(fake));
  EXPECT_EQ(plugin.GetReferrer(), "utm_source=test");
  runtime.LoadScene(1);
  EXPECT_EQ(&KestruneLocator::getPlugin(), &plugin);
  EXPECT_TRUE(warnings.Lines().empty());
}

TEST_F(LocatorTest, PluginOnAnInactiveObjectIsNotFound) {
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  auto& object = runtime.CreateObject("KestrunePlugin");
  object.AddComponent<FakePlugin>();
  // The component is attached and the object named as in the tests where the search succeeds;
  // being inactive is the one difference, and it is enough for the locator to fall back to the
  // dummy and warn.
  object.SetActive(false);
  EXPECT_EQ(KestruneLocator::getPlugin().GetReferrer(), "");
  EXPECT_EQ(warnings.Lines().size(), 1u);
}

TEST_F(LocatorTest, APluginCreatedAfterTheDummyIsNeverFound) {
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  // Nothing can be found yet, so this first call settles on the dummy for the rest of the process
  // state; the component added next comes too late.
  IKestrune& dummy = KestruneLocator::getPlugin();
  runtime.CreateObject("KestrunePlugin").AddComponent<FakePlugin>();
  EXPECT_EQ(&KestruneLocator::getPlugin(), &dummy);
  EXPECT_EQ(KestruneLocator::getPlugin().GetReferrer(), "");
  EXPECT_EQ(warnings.Lines().size(), 1u);
}

TEST_F(LocatorTest, TheFoundPluginStaysUsableAfterItsRuntimeIsGone) {
  auto runtime = std::make_unique<engine::Runtime>();
  const engine::Runtime::Scope current(*runtime);
  runtime->CreateObject("KestrunePlugin").AddComponent<FakePlugin>();
  IKestrune& plugin = KestruneLocator::getPlugin();
  runtime.reset();
  EXPECT_EQ(&KestruneLocator::getPlugin(), &plugin);
  // Calls through the reference after the runtime has ended, which needs the component to be kept
  // alive by something other than that runtime.
  EXPECT_EQ(plugin.GetReferrer(), "utm_source=test");
}

TEST_F(LocatorTest, PrivacyRecordStartsAtZero) {
  const KestruneLocator::UserPrivacy& record = KestruneLocator::userPrivacyData;
  EXPECT_FALSE(record.canShowPersonalizedAds);
  EXPECT_FALSE(record.isEuUser);
  EXPECT_EQ(record.userAge, 0);
  KestruneLocator::userPrivacyData.userAge = 25;
  sdkProcess.reset();
  sdkProcess.emplace();
  EXPECT_EQ(KestruneLocator::userPrivacyData.userAge, 0);
}

TEST(DummyPlugin, KeepsSubscribersAndCallbacksWithoutEverCallingThem) {
  engine::Runtime runtime;
  DummyPlugin dummy;
  IKestrune& plugin = dummy;
  int calls = 0;
  const auto count = [&calls] { ++calls; };
  // The handles are kept in named variables so that the subscriptions stay under the test's
  // control and can be ended one at a time at the bottom.
  engine::Subscription impression = plugin.SubscribeOnImpressionTracked(
      [&calls](const std::string&, const std::string&, double, const std::string&, const std::string&,
               const std::string&) { ++calls; });
  engine::Subscription dismissed = plugin.SubscribeOnInterstitialDismissed(count);
  engine::Subscription newUser = plugin.SubscribeOnSetNewUser([&calls](bool, bool) { ++calls; });
  engine::Subscription ageClosed = plugin.SubscribeOnAgeDialogInGameClose(count);
  EXPECT_TRUE(dummy.HasSubscribers());

  plugin.CallOnImpressionDataUpdate("INTER", "net", 0.5, "USD", "title", "{}");
  plugin.CallOnInterstitialDismissedEvent();
  plugin.CallOnRewardReceived();
  plugin.CallOnAgeDialogClose();
  plugin.SetUserNew(true, true);
  plugin.ShowInterstitial();
  plugin.ShowRewardedVideoAd(count, count);
  plugin.ExecuteWithDelay(0.5f, count);
  plugin.DisableAds();
  plugin.SetOptOut(false);
  plugin.SetUserProperties(Kestrune::Map{{"FullReferrerString", "x"}});
  plugin.SetUserProperties(Kestrune::Pairs{{"Level", 3}});
  plugin.SetCustomerUserID("id", AnalyticsNetwork::AppsFlyer);
  plugin.SendEvent("GameOver", AnalyticsNetwork::Amplitude);
  plugin.SendEvent("GameOver", "3", Kestrune::AnalyticsTargets{AnalyticsNetwork::Kestrune});
  plugin.SendEvent("GameOver", Kestrune::Map{{"Level", 3}}, AnalyticsNetwork::Amplitude);
  plugin.SendEventForced("a", "b", "c", "d", "e", AnalyticsNetwork::Tenjin);
  plugin.ImpressionLevelTrackPurchase("sku", "USD", 0.99, "receipt", "signature");
  // One second is twice the 0.5 seconds given to ExecuteWithDelay, so a callback queued on this
  // runtime would have run before the counter is read.
  runtime.StepSeconds(1.0);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(plugin.IsInterstitialLoaded());

  impression.Reset();
  dismissed.Reset();
  newUser.Reset();
  // Three of the four subscriptions are gone, and the one on the age dialog still counts: the
  // answer spans the different events and turns false with the last Reset.
  EXPECT_TRUE(dummy.HasSubscribers());
  ageClosed.Reset();
  EXPECT_FALSE(dummy.HasSubscribers());
}

TEST(DummyPlugin, NewAppsFlyerUserReadsBackTheLastValueWritten) {
  DummyPlugin plugin;
  plugin.isNewAppsFlyerUser(true);
  EXPECT_TRUE(plugin.isNewAppsFlyerUser());
  plugin.isNewAppsFlyerUser(false);
  EXPECT_FALSE(plugin.isNewAppsFlyerUser());
  EXPECT_FALSE(DummyPlugin().isNewAppsFlyerUser());
}

TEST(Networks, FixedValuesAndNames) {
  const struct {
    AdNetwork network;
    int value;
    const char* name;
  } ads[] = {
      {AdNetwork::KestruneAds, 0, "KestruneAds"}, {AdNetwork::Admob, 1, "Admob"},
      {AdNetwork::UnityAds, 2, "UnityAds"},       {AdNetwork::Vungle, 3, "Vungle"},
      {AdNetwork::Adcolony, 4, "Adcolony"},       {AdNetwork::Tapjoy, 5, "Tapjoy"},
      {AdNetwork::Facebook, 6, "Facebook"},       {AdNetwork::Applovin, 7, "Applovin"},
      {AdNetwork::Chartboost, 8, "Chartboost"},   {AdNetwork::None, 9, "None"},
      {AdNetwork::IronSource, 10, "IronSource"},  {AdNetwork::AppNext, 11, "AppNext"},
      {AdNetwork::Mopub, 12, "Mopub"},            {AdNetwork::Dummy, 13, "Dummy"},
  };
  // Has to stop the test on a mismatch, since the loop indexes kAdNetworks by the table's length.
  // It also makes a network added to that list fail here until it gets a row.
  ASSERT_EQ(std::size(ads), Kestrune::kAdNetworks.size());
  for (size_t i = 0; i < std::size(ads); ++i) {
    const auto& c = ads[i];
    // The list is in order of value, so index and number agree: row 12 expects kAdNetworks[12] to
    // be Mopub, its number to be 12, and the name to convert both ways.
    EXPECT_EQ(Kestrune::kAdNetworks[i], c.network);
    EXPECT_EQ(static_cast<int>(c.network), c.value);
    EXPECT_EQ(Kestrune::ToString(c.network), c.name);
    EXPECT_EQ(Kestrune::ParseAdNetwork(c.name), c.network);
  }

  // Numbered separately from the ad networks: Facebook is 2 here and 6 there, and Dummy 7 against
  // 13, so a number means nothing without its enumeration.
  const struct {
    AnalyticsNetwork network;
    int value;
    const char* name;
  } analytics[] = {
      {AnalyticsNetwork::Amplitude, 0, "Amplitude"}, {AnalyticsNetwork::AppsFlyer, 1, "AppsFlyer"},
      {AnalyticsNetwork::Facebook, 2, "Facebook"},   {AnalyticsNetwork::Kochava, 3, "Kochava"},
      {AnalyticsNetwork::UnityAnalytics, 4, "UnityAnalytics"}, {AnalyticsNetwork::Kestrune, 5, "Kestrune"},
      {AnalyticsNetwork::Tenjin, 6, "Tenjin"},       {AnalyticsNetwork::Dummy, 7, "Dummy"},
  };
  ASSERT_EQ(std::size(analytics), Kestrune::kAnalyticsNetworks.size());
  for (size_t i = 0; i < std::size(analytics); ++i) {
    const auto& c = analytics[i];
    EXPECT_EQ(Kestrune::kAnalyticsNetworks[i], c.network);
    EXPECT_EQ(static_cast<int>(c.network), c.value);
    EXPECT_EQ(Kestrune::ToString(c.network), c.name);
    EXPECT_EQ(Kestrune::ParseAnalyticsNetwork(c.name), c.network);
  }

  const struct {
    AdPlacement placement;
    int value;
    const char* name;
  } placements[] = {
      {AdPlacement::Interstitial, 0, "Interstitial"},
      {AdPlacement::Rewarded, 1, "Rewarded"},
      {AdPlacement::Banner, 2, "Banner"},
      {AdPlacement::Native, 3, "Native"},
  };
  for (const auto& c : placements) {
    EXPECT_EQ(static_cast<int>(c.placement), c.value);
    EXPECT_EQ(Kestrune::ToString(c.placement), c.name);
    EXPECT_EQ(Kestrune::ParseAdPlacement(c.name), c.placement);
  }
}

TEST(Networks, TextThatIsNoMemberName) {
  // Parsing is exact about case and spaces, and a miss is nullopt, which stays distinct from the
  // real member AdNetwork::None.
  EXPECT_EQ(Kestrune::ParseAdNetwork("mopub"), std::nullopt);
  EXPECT_EQ(Kestrune::ParseAdNetwork("Mopub "), std::nullopt);
  EXPECT_EQ(Kestrune::ParseAnalyticsNetwork("appsflyer"), std::nullopt);
  EXPECT_EQ(Kestrune::ParseAdPlacement(""), std::nullopt);
  // A number with no enumerator still converts, to its decimal digits with the sign, so the value
  // is not lost.
  EXPECT_EQ(Kestrune::ToString(static_cast<AdNetwork>(42)), "42");
  EXPECT_EQ(Kestrune::ToString(static_cast<AnalyticsNetwork>(-1)), "-1");
}

}  // namespace

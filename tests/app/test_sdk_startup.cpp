// The SDK's start-up: network queues, the privacy record and consent step,
// the plugin's forwarding, the native SDK component and the dispatcher.
#include <gtest/gtest.h>

#include <optional>
#include <atomic>
#include <random>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Scenes.h"
#include "engine/KeyValueStore.h"
#include "engine/NativeBridge.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "engine/SettingsAssets.h"
#include "engine/Trace.h"
#include "game/GameController.h"
#include "platform/kestrune/ContestDialog.h"
#include "platform/kestrune/KestruneApplication.h"
#include "sdk/ads/KestruneAds.h"
#include "sdk/ads/KestruneLocator.h"
#include "sdk/ads/KestrunePlugin.h"
#include "sdk/ads/MainThreadDispatcher.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/analytics/IAnalyticsManager.h"
#include "sdk/SdkProcess.h"
#include "sdk/config/KestruneIDChecker.h"
#include "support/EventTexts.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using Kestrune::AdNetwork;
using Kestrune::AnalyticsNetwork;
using Kestrune::KestruneLocator;
using Kestrune::KestrunePlugin;
using Kestrune::SettingsSDK;
using platform::kestrune::ContestDialog;
using Types = SettingsSDK::AdTypes;

// ---- Network queues

class QueuesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each test gets its own SdkProcess
  // before its body makes the static SettingsSDK calls.
  Kestrune::SdkProcess sdkProcess;
};

TEST_F(QueuesTest, DefaultsAreThreeSeparateListsAndTheAnalyticsPair) {
  const auto* interstitial = SettingsSDK::GetInterstitialToInitList();
  const auto* rewarded = SettingsSDK::GetRewardedToInitList();
  const auto* banner = SettingsSDK::GetBannerToInitList();
  // A fatal check, because the lines below dereference all three pointers.
  ASSERT_TRUE(interstitial && rewarded && banner);
  for (const auto* list : {interstitial, rewarded, banner}) EXPECT_EQ(*list, std::vector{AdNetwork::Mopub});
  // The three lists have equal contents, so only their addresses can tell separate lists from one
  // shared list.
  EXPECT_NE(interstitial, rewarded);
  EXPECT_NE(rewarded, banner);
  ASSERT_TRUE(SettingsSDK::GetAnalyticsToInitList());
  EXPECT_EQ(*SettingsSDK::GetAnalyticsToInitList(),
            (std::vector{AnalyticsNetwork::Amplitude, AnalyticsNetwork::Kestrune}));
  // The lists to initialise have defaults, but the queues start empty: they hold only what has
  // been added to them.
  for (Types type : {Types::Interstitial, Types::Rewarded, Types::Banner}) {
    EXPECT_TRUE(SettingsSDK::GetAdsNetworksQueue(type)->empty());
  }
  EXPECT_TRUE(SettingsSDK::GetAnalyticsNetworksQueue().empty());
  EXPECT_TRUE(SettingsSDK::GetAnalyticsDelayedNetworksQueue().empty());
}

TEST_F(QueuesTest, AdQueuesAreOrderedSetsAndAnalyticsQueuesLists) {
  SettingsSDK::AddToAdsNetworkQueue(Types::Interstitial, AdNetwork::Mopub);
  SettingsSDK::AddToAdsNetworkQueue(Types::Interstitial, AdNetwork::Mopub);
  EXPECT_EQ(*SettingsSDK::GetAdsNetworksQueue(Types::Interstitial), std::vector{AdNetwork::Mopub});
  // A repeated network keeps its first place: KestruneAds, Mopub, KestruneAds becomes KestruneAds,
  // Mopub. The overload that takes a list drops duplicates as the single one does.
  SettingsSDK::AddToAdsNetworkQueue(Types::Rewarded, {AdNetwork::KestruneAds, AdNetwork::Mopub, AdNetwork::KestruneAds});
  EXPECT_EQ(*SettingsSDK::GetAdsNetworksQueue(Types::Rewarded), (std::vector{AdNetwork::KestruneAds, AdNetwork::Mopub}));
  // The queues handed out are the live ones.
  EXPECT_EQ(SettingsSDK::GetAdsNetworksQueue(Types::Rewarded), SettingsSDK::GetAdsNetworksQueue(Types::Rewarded));
  EXPECT_TRUE(SettingsSDK::GetAdsNetworksQueue(Types::Banner)->empty());

  // A type outside the three ad types has no queue. The getter answers null, and both ways of
  // adding must return without touching a real queue.
  const auto outside = static_cast<Types>(3);
  EXPECT_EQ(SettingsSDK::GetAdsNetworksQueue(outside), nullptr);
  SettingsSDK::AddToAdsNetworkQueue(outside, AdNetwork::Mopub);
  SettingsSDK::AddToAdsNetworkQueue(outside, std::vector<AdNetwork>{AdNetwork::Dummy});
  // Dummy is the network to look for because nothing else here adds it. Mopub is already in two of
  // the queues, so its presence would prove nothing.
  for (Types type : {Types::Interstitial, Types::Rewarded, Types::Banner}) {
    EXPECT_EQ(std::count(SettingsSDK::GetAdsNetworksQueue(type)->begin(), SettingsSDK::GetAdsNetworksQueue(type)->end(),
                         AdNetwork::Dummy),
              0);
  }

  // Unlike the ad queues, both analytics queues keep duplicates, so adding the same network twice
  // gives two entries.
  SettingsSDK::AddToAnalyticsNetworkQueue(AnalyticsNetwork::Amplitude);
  SettingsSDK::AddToAnalyticsNetworkQueue(AnalyticsNetwork::Amplitude);
  EXPECT_EQ(SettingsSDK::GetAnalyticsNetworksQueue(),
            (std::vector{AnalyticsNetwork::Amplitude, AnalyticsNetwork::Amplitude}));
  SettingsSDK::AddToDelayedAnalyticsNetworkQueue(AnalyticsNetwork::AppsFlyer);
  SettingsSDK::AddToDelayedAnalyticsNetworkQueue(AnalyticsNetwork::AppsFlyer);
  EXPECT_EQ(SettingsSDK::GetAnalyticsDelayedNetworksQueue().size(), 2u);
}

// ---- Policy document

class PolicyTest : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes that run at the same time from
  // overwriting each other's settings file.
  PolicyTest() : dir_(fs::temp_directory_path() / ("cubeflow-policy-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    engine::SetResourcesDirectory(dir_);
  }
  // The engine is pointed away from the folder before it is deleted, so later tests do not look
  // for their assets in it.
  ~PolicyTest() override {
    engine::SetResourcesDirectory({});
    fs::remove_all(dir_);
  }
  // Rewrites the whole settings asset with the given identifier, then asks for the document. The
  // stream is a temporary that closes at the end of its statement, so the text is on disk before
  // GetPolicyUrl reads it. The second call in a test must see the new file, so nothing may cache
  // the first.
  std::string UrlFor(const std::string& id) {
    std::ofstream(dir_ / "SdkSettings.json") << nlohmann::json{
        {"application identifier", id}, {"P1", "com.affiliate"}, {"P2", "com.second"}, {"P3", "com.third"},
        {"P4", "com.fourth"}, {"document 1", "d1"}, {"document 2", "d2"}, {"document 3", "d3"},
        {"document 4", "d4"}}.dump();
    return SettingsSDK::GetPolicyUrl();
  }
  fs::path dir_;
};

// Case does not matter: "com.Fourth.app" matches P4 and gives d4. The com.kestrune identifiers get
// d1 although no P entry names them, and P1 shares that document. An identifier that matches
// nothing, the empty one included, falls back to d3.
TEST_F(PolicyTest, TheFirstMatchingPrefixChoosesTheDocument) {
  const struct {
    const char* id;
    const char* document;
  } cases[] = {
      {"com.kestrune.cubeflow", "d1"}, {"COM.Kestrune.Game", "d1"}, {"com.affiliate.puzzle", "d1"},
      {"com.second.app", "d2"},        {"com.third.app", "d3"},     {"com.Fourth.app", "d4"},
      {"org.someone.else", "d3"},      {"", "d3"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlFor(c.id), c.document) << c.id;
}

// UrlFor is not called here, so the resources folder exists but holds no SdkSettings.json.
TEST_F(PolicyTest, AMissingSettingsAssetGivesNoDocumentAndSaysSo) {
  LogCapture log;
  EXPECT_EQ(SettingsSDK::GetPolicyUrl(), "");
  EXPECT_TRUE(log.Has(engine::LogType::Error, "SdkSettings"));
}

// ---- The plugin's start-up

// Every call the plugin makes on its analytics manager, as text.
class RecordingAnalytics : public engine::Component, public Kestrune::IAnalyticsManager {
 public:
  // Kept in call order. Tests that look at later calls clear it after Start, which already leaves
  // a SetValues entry here.
  std::vector<std::string> calls;
  // Two Kestrune targets give "[Kestrune,Kestrune]" and no targets give "[]", so duplicates and
  // empty lists stay visible in the recorded text.
  static std::string Targets(const Kestrune::AnalyticsTargets& targets) {
    std::string out;
    for (auto t : targets) out += (out.empty() ? "" : ",") + Kestrune::ToString(t);
    return "[" + out + "]";
  }
  static std::string Of(AnalyticsNetwork t) { return Kestrune::ToString(t); }
  static std::string Of(const Kestrune::AnalyticsTargets& t) { return Targets(t); }
  // Joins the operation and its parts with single spaces, so Rec("SetOptOut", "true") records
  // "SetOptOut true". Each part must convert to std::string; callers turn numbers and flags into
  // text first.
  template <class... S>
  void Rec(const char* op, const S&... parts) {
    std::string line = op;
    ((line += " " + std::string(parts)), ...);
    calls.push_back(line);
  }
  void GetStatus() override { Rec("GetStatus"); }
  // Set before the plugin starts, it makes SetValues throw. The call is recorded first, so a test
  // can see both that it was made and that it failed.
  bool failInit = false;
  void SetValues(bool allow) override {
    Rec("SetValues", allow ? "true" : "false");
    if (failInit) throw std::runtime_error("back-end failed");
  }
  void SetDelayedValues(bool n, bool a) override { Rec("SetDelayedValues", n ? "true" : "false", a ? "true" : "false"); }
  void SetOptOut(bool allow) override { Rec("SetOptOut", allow ? "true" : "false"); }
  void SetUserProperties(const Kestrune::Map& d) override { Rec("SetUserProperties", nlohmann::ordered_json(d).dump()); }
  void SetCustomerUserID(const std::string& id, AnalyticsNetwork t) override { Rec("SetCustomerUserID", id, Of(t)); }
  // Writes forced and ordinary events in one format: operation, name, the parameter table as JSON
  // if there is one, the loose texts, then the targets. An event "a" with the text "b" for
  // Amplitude reads "SendEvent a b [Amplitude]".
  void SendAnalyticsEvent(const Kestrune::AnalyticsEvent& e) override {
    std::string line = e.forced ? "SendEventForced " : "SendEvent ";
    line += e.name;
    if (e.parameters.table) line += " " + nlohmann::ordered_json(*e.parameters.table).dump();
    for (const std::string& text : e.parameters.texts) line += " " + text;
    calls.push_back(line + " " + Targets({e.targets.begin(), e.targets.end()}));
  }
  // An absent text is written as "(none)", which keeps it apart from an empty one. std::to_string
  // prints six decimals, so a revenue of 0.01 appears as 0.010000.
  void ImpressionLevelTrackRevenue(const Text& item, double revenue, const Text& currency, const Text& title,
                                   const Text& category) override {
    Rec("ImpressionLevelTrackRevenue", item.value_or("(none)"), std::to_string(revenue), currency.value_or("(none)"),
        title.value_or("(none)"), category.value_or("(none)"));
  }
  void ImpressionLevelTrackPurchase(const Text&, const Text&, double, const Text&, const Text&) override {
    Rec("ImpressionLevelTrackPurchase");
  }
};

// A fresh process: prefs in memory (or a folder), the desktop native classes,
// a start-up scene with the plugin and a recording analytics manager, and a
// second scene that counts its loads.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    // The engine gets a pointer to a member of this fixture, so the destructor has to take it back
    // before the member goes.
    engine::InstallPrefs(&prefs);
    platform::kestrune::KestruneApplication::Install({}, "utm_source=test");
    tracing = engine::Trace::Listen(
        [this](const std::string& ev, const nlohmann::ordered_json& f) { trace.push_back({ev, f}); });
  }
  // This body runs before the members are destroyed. The trace listener, which captures this
  // fixture, goes first, and the runtime is torn down later, when the dialog, the native classes
  // and the prefs are already uninstalled.
  ~StartupTest() override {
    tracing.Reset();
    ContestDialog::Uninstall();
    platform::kestrune::KestruneApplication::Uninstall();
    engine::InstallPrefs(nullptr);
  }

  // Starts the process: scene 0 loads and one frame runs.
  void Start(engine::Runtime& rt) {
    engine::NativeBridge::AttachTo(rt);
    // Index 0 is the start-up scene and index 1 stands in for the game. The second only counts, so
    // gameLoads tells whether and how often the start-up went on to the game.
    rt.SetBuildList({[this](engine::Runtime& r) {
                       auto& object = r.CreateObject("KestrunePlugin");
                       // The recorder is added before the plugin, so it is already on the object
                       // when the plugin begins its start-up.
                       analytics = &object.AddComponent<RecordingAnalytics>();
                       plugin = &object.AddComponent<KestrunePlugin>();
                     },
                     [this](engine::Runtime&) { ++gameLoads; }});
    rt.LoadScene(0);
    rt.Step();
  }
  // The default of -99 is a value no test stores, so reading it back means the key was never
  // written.
  int Stored(const char* key, int def = -99) const { return prefs.GetInt(key, def); }
  // Counts the trace events of one name. With an empty second argument every such event counts;
  // otherwise its "what" field must match too.
  size_t Traced(const std::string& ev, const std::string& what = "") const {
    return static_cast<size_t>(std::count_if(trace.begin(), trace.end(), [&](const auto& t) {
      return t.first == ev && (what.empty() || t.second.value("what", "") == what);
    }));
  }

  // Ended and made again where a case starts as a new process.
  std::optional<Kestrune::SdkProcess> sdkProcess{std::in_place};
  engine::KeyValueStore prefs;
  engine::Runtime runtime;
  // Declared after the runtime it refers to, so it ends before that runtime is destroyed.
  engine::Runtime::Scope current{runtime};
  KestrunePlugin* plugin = nullptr;
  RecordingAnalytics* analytics = nullptr;
  int gameLoads = 0;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> trace;
  engine::Subscription tracing;
};

// With no userAge stored the plugin has to ask. The thirty frames show that it keeps waiting and
// does not load the game by itself.
TEST_F(StartupTest, FirstRunWaitsForTheDialogThenStoresTheAnswerAndLoadsTheGame) {
  ContestDialog::Install(ContestDialog::Mode::ByUser);
  Start(runtime);
  runtime.StepFrames(30);
  ASSERT_TRUE(ContestDialog::Open());
  // The object name and method say where the native side delivers the answer:
  // OnPolicyCheckerClosed on the plugin's scene object.
  EXPECT_EQ(ContestDialog::Open()->objectName, "KestrunePlugin");
  EXPECT_EQ(ContestDialog::Open()->method, "OnPolicyCheckerClosed");
  EXPECT_EQ(gameLoads, 0);
  EXPECT_EQ(Traced("consent", "shown"), 1u);
  // Before the answer: no personalised ads, an EU user.
  EXPECT_FALSE(KestruneLocator::userPrivacyData.canShowPersonalizedAds);
  EXPECT_TRUE(KestruneLocator::userPrivacyData.isEuUser);
  EXPECT_TRUE(analytics->calls.empty());

  ASSERT_TRUE(ContestDialog::Answer(R"({"showPersonalized":"1","isEuUser":"0","userAge":"25"})"));
  runtime.StepFrames(2);
  EXPECT_EQ(gameLoads, 1);
  EXPECT_EQ(Stored("CanShowPersonalizedAds"), 1);
  EXPECT_EQ(Stored("isEuUser"), 0);
  EXPECT_EQ(Stored("userAge"), 25);
  // Consent decides the analytics queue: with it both networks are queued, without it only
  // Kestrune, as the next test shows.
  EXPECT_EQ(SettingsSDK::GetAnalyticsNetworksQueue(),
            (std::vector{AnalyticsNetwork::Amplitude, AnalyticsNetwork::Kestrune}));
  EXPECT_EQ(analytics->calls, std::vector<std::string>{"SetValues true"});
  EXPECT_EQ(Traced("consent", "answer"), 1u);
  EXPECT_EQ(Traced("sdk_ready"), 1u);
  // The plugin object survives into the game scene and is the process's plugin.
  EXPECT_EQ(&KestruneLocator::getPlugin(), static_cast<Kestrune::IKestrune*>(plugin));
  EXPECT_EQ(runtime.FindActiveObject("KestrunePlugin"), plugin->GetSceneObject());
}

TEST_F(StartupTest, ALaterRunAsksNothingAndLoadsTheGameDuringCreation) {
  ContestDialog::Install(ContestDialog::Mode::ByUser);
  // A stored age is what makes the plugin skip the question. The other stored value is then used
  // as it stands.
  prefs.SetInt("userAge", 17);
  prefs.SetInt("CanShowPersonalizedAds", 0);
  // Start is not used because it also runs a frame, which would hide whether the game was loaded
  // within LoadScene itself.
  engine::NativeBridge::AttachTo(runtime);
  runtime.SetBuildList({[this](engine::Runtime& r) { plugin = &r.CreateObject("KestrunePlugin").AddComponent<KestrunePlugin>(); },
                        [this](engine::Runtime&) { ++gameLoads; }});
  runtime.LoadScene(0);
  // No frame has run yet: the load of the game was asked for while scene 0 loaded.
  EXPECT_EQ(gameLoads, 1);
  EXPECT_EQ(runtime.activeSceneIndex(), 1);
  EXPECT_FALSE(ContestDialog::Open());
  EXPECT_EQ(Traced("consent", "shown"), 0u);
  EXPECT_EQ(SettingsSDK::GetAnalyticsNetworksQueue(), std::vector{AnalyticsNetwork::Kestrune});
  EXPECT_TRUE(plugin->Inited());
}

TEST_F(StartupTest, ConsentAnswersAreAppliedMemberByMember) {
  // Stored before the answer: personalised 1, EU 1; no age. A member that
  // cannot be read is warned about; one left out or empty is not.
  const char* notRead = "nothing of it is applied";
  const char* ageNotTaken = "no age is taken from it";
  // The members are read in the order showPersonalized, isEuUser, userAge, and a missing one of
  // the first two ends the reading. With showPersonalized "0", no isEuUser and userAge "40", the 0
  // is stored, the EU flag keeps its 1, and the age becomes 17 because the 40 is never reached. An
  // empty or null showPersonalized keeps the stored value, while texts such as "TRUE" or " 1"
  // store 0.
  const struct {
    const char* answer;
    int personalized, eu, age;
    // Null means that no warning about the answer may appear; otherwise this is a text the warning
    // has to contain.
    const char* warned;
  } cases[] = {
      {R"({"showPersonalized":"1","isEuUser":"0","userAge":"25"})", 1, 0, 25, nullptr},
      {R"({"showPersonalized":"0","isEuUser":"1"})", 0, 1, 17, nullptr},
      {R"({"showPersonalized":"","isEuUser":"1","userAge":"30"})", 1, 1, 30, nullptr},
      {R"({"showPersonalized":"0","isEuUser":"0","userAge":25})", 0, 0, 17, ageNotTaken},
      {R"({"showPersonalized":"TRUE","isEuUser":"0"})", 0, 0, 17, nullptr},
      {R"({"showPersonalized":" 1","isEuUser":"0"})", 0, 0, 17, nullptr},
      {R"({"showPersonalized":null,"isEuUser":"0","userAge":"7"})", 1, 0, 7, nullptr},
      {R"({"isEuUser":"0","userAge":"40"})", 1, 1, 17, notRead},  // a missing member ends the reading
      {R"({"showPersonalized":1,"isEuUser":"0"})", 1, 1, 17, notRead},  // so does a value that is not a text
      {R"({"showPersonalized":"0","userAge":"40"})", 0, 1, 17, "only \"showPersonalized\" is applied"},
      {R"({"showPersonalized":"0","isEuUser":"0","userAge":"abc"})", 0, 0, 17, ageNotTaken},  // -1, then 17
      {R"({"showPersonalized":"0","isEuUser":"0","userAge":"99999999999"})", 0, 0, 17, ageNotTaken},
      // A 32-bit decimal integer, as a sign and white space around it allow.
      {R"({"showPersonalized":"0","isEuUser":"0","userAge":"+25"})", 0, 0, 25, nullptr},
      {R"({"showPersonalized":"0","isEuUser":"0","userAge":" 25 "})", 0, 0, 25, nullptr},
      {R"({"showPersonalized":"0","isEuUser":"0","userAge":"+-25"})", 0, 0, 17, ageNotTaken},
      {R"({"showPersonalized":"0","isEuUser":"0","userAge":"2 5"})", 0, 0, 17, ageNotTaken},
      {"not json at all", 1, 1, 17, notRead},
      {R"(["showPersonalized","1"])", 1, 1, 17, notRead},
      {"", 1, 1, 17, notRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // Without a stored age the dialog comes up again for each case. Both flags start at 1, so a 0
    // afterwards must come from the answer and a 1 can show that a member was left alone.
    prefs.DeleteKey("userAge");
    prefs.SetInt("CanShowPersonalizedAds", 1);
    prefs.SetInt("isEuUser", 1);
    // Ends the SDK process and begins another, so the plugin starts as on a new launch while the
    // prefs carry over.
    sdkProcess.reset();
    sdkProcess.emplace();
    gameLoads = 0;
    ContestDialog::Install(ContestDialog::Mode::AnswerAtOnce, c.answer);
    // Each case has its own runtime, made current in place of the fixture's for the length of the
    // loop body.
    engine::Runtime rt;
    const engine::Runtime::Scope current(rt);
    LogCapture log;
    Start(rt);
    rt.StepFrames(2);
    // The game loads once for every answer, even one that is not JSON: a bad answer costs the
    // settings it would have carried, not the start-up.
    EXPECT_EQ(gameLoads, 1);
    EXPECT_EQ(Stored("CanShowPersonalizedAds"), c.personalized);
    EXPECT_EQ(Stored("isEuUser"), c.eu);
    EXPECT_EQ(Stored("userAge"), c.age);
    // Compares in both directions, so a warning for an answer that should pass quietly fails as
    // much as a missing one.
    EXPECT_EQ(log.Has(engine::LogType::Warning, "the consent answer "), c.warned != nullptr);
    if (c.warned) {
      EXPECT_TRUE(log.Has(engine::LogType::Warning, c.warned));
    }
  }
}

TEST_F(StartupTest, WithoutTheConsentLibraryTheUserCountsAsAnEuUserWithoutConsent) {
  ContestDialog::Uninstall();
  // Both values are the opposite of what is expected below, so the test sees them being
  // overwritten and not merely left in place.
  prefs.SetInt("CanShowPersonalizedAds", 1);
  prefs.SetInt("isEuUser", 0);
  Start(runtime);
  EXPECT_EQ(gameLoads, 1);
  EXPECT_EQ(Stored("CanShowPersonalizedAds"), 0);
  EXPECT_EQ(Stored("isEuUser"), 1);
  EXPECT_EQ(Stored("userAge"), 17);
  EXPECT_EQ(SettingsSDK::GetAnalyticsNetworksQueue(), std::vector{AnalyticsNetwork::Kestrune});
}

TEST_F(StartupTest, AFailureLaterInTheStartUpLeavesTheStoredConsentAlone) {
  prefs.SetInt("userAge", 30);
  prefs.SetInt("CanShowPersonalizedAds", 1);
  prefs.SetInt("isEuUser", 0);
  LogCapture log;
  engine::NativeBridge::AttachTo(runtime);
  runtime.SetBuildList({[this](engine::Runtime& r) {
                          auto& object = r.CreateObject("KestrunePlugin");
                          analytics = &object.AddComponent<RecordingAnalytics>();
                          // The flag has to be set before the plugin is added, and Start's scene
                          // leaves no room for that, so this test builds its own.
                          analytics->failInit = true;
                          plugin = &object.AddComponent<KestrunePlugin>();
                        },
                        [this](engine::Runtime&) { ++gameLoads; }});
  runtime.LoadScene(0);
  runtime.Step();
  // The exception is logged by the engine and does not leave LoadScene or Step.
  EXPECT_TRUE(log.Has(engine::LogType::Exception, "back-end failed"));
  // The values stay at 1 and 0. The fallback for a failed consent step, 0 and 1 as in the test
  // above, must not be applied to a failure that comes after consent was settled.
  EXPECT_EQ(Stored("CanShowPersonalizedAds"), 1);
  EXPECT_EQ(Stored("isEuUser"), 0);
  EXPECT_EQ(analytics->calls, std::vector<std::string>{"SetValues true"});
}

TEST_F(StartupTest, ADialogThatNeverAnswersNeverStartsTheGame) {
  ContestDialog::Install(ContestDialog::Mode::Never);
  Start(runtime);
  // Two minutes of game time pass without a fallback: there is no time limit on the consent step.
  runtime.StepSeconds(120);
  EXPECT_EQ(gameLoads, 0);
  EXPECT_FALSE(plugin->Inited());
  EXPECT_EQ(Stored("userAge"), -99);
}

TEST_F(StartupTest, ForwardingToTheAnalyticsManager) {
  prefs.SetInt("userAge", 30);
  Start(runtime);
  analytics->calls.clear();
  using Kestrune::AnalyticsTargets;
  using Kestrune::Pairs;
  // Empty targets do not mean nobody: the event goes to Amplitude.
  plugin->SendEvent("level_up", AnalyticsTargets{});
  plugin->SendEvent("a", "b", AnalyticsTargets{AnalyticsNetwork::Kestrune, AnalyticsNetwork::Kestrune});
  // An empty parameter table sends nothing, so this call leaves no line in the expected list.
  plugin->SendEvent("bought", AnalyticsNetwork::Kestrune, Pairs{});
  // The overload that takes pairs sends the event as a forced one, although the method called is
  // SendEvent.
  plugin->SendEvent("bought", AnalyticsNetwork::Kestrune, Pairs{{"item", "sword"}, {"price", 3}});
  // The key "item" occurs twice, and the whole event is dropped instead of one value being chosen.
  plugin->SendEvent("bought", AnalyticsNetwork::Amplitude, Pairs{{"item", "a"}, {"item", "b"}});
  plugin->SendEventForced("x", AnalyticsTargets{}, Pairs{{"k", 1}});
  // Empty user properties are not forwarded either.
  plugin->SetUserProperties(Pairs{});
  plugin->SetUserProperties(Pairs{{"days", 2}});
  plugin->SetCustomerUserID("u1", AnalyticsNetwork::Amplitude);
  // Only part of this call reaches the manager: the network, revenue, currency and ad type, with
  // the fixed category "impression". The first and last arguments are not passed on.
  plugin->CallOnImpressionDataUpdate("INTER", "Pangle", 0.01, "USD", "interstitial", "{}");
  EXPECT_EQ(analytics->calls, (std::vector<std::string>{
                                  "SendEvent level_up [Amplitude]",
                                  "SendEvent a b [Kestrune,Kestrune]",
                                  R"(SendEventForced bought {"item":"sword","price":3} [Kestrune])",
                                  R"(SendEventForced x {"k":1} [Amplitude])",
                                  R"(SetUserProperties {"days":2})",
                                  "SetCustomerUserID u1 Amplitude",
                                  "ImpressionLevelTrackRevenue Pangle 0.010000 USD interstitial impression",
                              }));
}

TEST_F(StartupTest, NewUserFlagOnlyEverTurnsOnAndEveryCallRaisesTheEvent) {
  prefs.SetInt("userAge", 30);
  Start(runtime);
  std::vector<std::pair<bool, bool>> raised;
  const auto subscription = plugin->SubscribeOnSetNewUser([&](bool n, bool a) { raised.emplace_back(n, a); });
  analytics->calls.clear();
  plugin->SetUserNew(true, false);
  // The false cannot clear a flag that is already set, so subscribers and the manager receive true
  // for it, along with this call's own second value.
  plugin->SetUserNew(false, true);
  EXPECT_EQ(raised, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}}));
  EXPECT_EQ(Stored("isNewAppsFlyerUser"), 1);
  EXPECT_TRUE(plugin->isNewAppsFlyerUser());
  EXPECT_EQ(analytics->calls, (std::vector<std::string>{"SetDelayedValues true false", "SetDelayedValues true true"}));
}

TEST_F(StartupTest, OptOutWithdrawsPersonalisedAdsWhateverTheArgument) {
  prefs.SetInt("userAge", 30);
  prefs.SetInt("CanShowPersonalizedAds", 1);
  Start(runtime);
  analytics->calls.clear();
  // The argument reaches the manager unchanged, but the stored consent and the privacy record go
  // to 0 and false even though it is true.
  plugin->SetOptOut(true);
  EXPECT_EQ(Stored("CanShowPersonalizedAds"), 0);
  EXPECT_FALSE(KestruneLocator::userPrivacyData.canShowPersonalizedAds);
  EXPECT_EQ(analytics->calls, std::vector<std::string>{"SetOptOut true"});
}

TEST_F(StartupTest, ExecuteWithDelayCallsOnceAfterThatMuchGameTime) {
  prefs.SetInt("userAge", 30);
  Start(runtime);
  std::vector<double> at;
  plugin->ExecuteWithDelay(30, [&] { at.push_back(runtime.Now()); });
  // The -1 marks this call in the list, since real times are not negative. It comes first below
  // because its delay ends first.
  plugin->ExecuteWithDelay(0, [&] { at.push_back(-1); });
  // An empty callback is accepted and adds nothing; the count of two below would show otherwise.
  plugin->ExecuteWithDelay(5, nullptr);
  const double start = runtime.time().time;
  EXPECT_TRUE(at.empty());  // never inside the call, also for no delay
  runtime.StepSeconds(40);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0], -1);
  // Callbacks run on frames, so the time may be off by up to one frame of a sixtieth of a second.
  EXPECT_NEAR(at[1], start + 30, 1.0 / 60);
}

TEST_F(StartupTest, StartingSceneZeroAgainKeepsTheFirstPluginAndBringsTheGameBack) {
  prefs.SetInt("userAge", 30);
  // Uses the application's own scenes, so the fixture's plugin, analytics and gameLoads stay unset
  // and objects are looked up through the runtime.
  runtime.SetBuildList(AppScenes());
  runtime.LoadScene(kStartupScene);
  runtime.Step();
  auto* first = KestrunePlugin::Instance();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(runtime.FindFirstActive<GameController>(), nullptr);
  Kestrune::IKestrune& found = KestruneLocator::getPlugin();
  // Taken before the restart, to show that a second pass through scene 0 does not queue the
  // networks again.
  const size_t interstitialQueue = SettingsSDK::GetAdsNetworksQueue(Types::Interstitial)->size();

  // Restarting goes through scene 0 once more, where another plugin would be created. The first
  // one must remain the only one and still bring the game scene back.
  runtime.FindFirstActive<GameController>()->OnRestartButtonClick();
  runtime.StepFrames(3);
  EXPECT_EQ(KestrunePlugin::Instance(), first);
  EXPECT_EQ(&KestruneLocator::getPlugin(), &found);
  EXPECT_EQ(runtime.FindAllActive<KestrunePlugin>().size(), 1u);
  EXPECT_EQ(runtime.activeSceneIndex(), kGameScene);
  EXPECT_NE(runtime.FindFirstActive<GameController>(), nullptr);
  EXPECT_EQ(SettingsSDK::GetAdsNetworksQueue(Types::Interstitial)->size(), interstitialQueue);
  EXPECT_EQ(Traced("sdk_ready"), 1u);
}

TEST_F(StartupTest, AdNetworksAreQueuedOnlyWithTheirTokens) {
  prefs.SetInt("userAge", 30);
  Start(runtime);
  // The expected queue sizes follow from the configured tokens: a network with an empty token must
  // not be queued for that ad type.
  const bool interstitialToken = !Kestrune::IDChecker::KestruneIDChecker::GetTokenByName("mopub_interstitial").empty();
  const bool rewardedToken = !Kestrune::IDChecker::KestruneIDChecker::GetTokenByName("mopub_rewarded").empty();
  const bool bannerToken = !Kestrune::IDChecker::KestruneIDChecker::GetTokenByName("mopub_banner").empty();
  EXPECT_EQ(SettingsSDK::GetAdsNetworksQueue(Types::Interstitial)->size(), interstitialToken ? 1u : 0u);
  EXPECT_EQ(SettingsSDK::GetAdsNetworksQueue(Types::Rewarded)->size(), rewardedToken ? 1u : 0u);
  EXPECT_EQ(SettingsSDK::GetAdsNetworksQueue(Types::Banner)->size(), bannerToken ? 1u : 0u);
  // The sample configuration has interstitial and rewarded ids and no banner.
  EXPECT_TRUE(interstitialToken && rewardedToken);
  EXPECT_FALSE(bannerToken);
}

// ---- Native SDK component

TEST_F(StartupTest, NativeCallsReachTheDesktopClassInOrder) {
  LogCapture log;
  prefs.SetInt("userAge", 30);
  Start(runtime);
  auto& ads = plugin->gameObject().AddComponent<Kestrune::KestruneAds>();
  ads.Init(true);
  EXPECT_TRUE(log.AnyContains("KQ SDK Init res = True"));
  EXPECT_TRUE(platform::kestrune::KestruneApplication::Personalized());
  EXPECT_EQ(ads.GetReferrer(), "utm_source=test");
  EXPECT_EQ(ads.GetUserIds(), platform::kestrune::KestruneApplication::UserId());
  EXPECT_FALSE(ads.GetUserIds().empty());
  // Drops the start-up's events, so that trace[0] and trace[1] below are the two calls that
  // follow.
  trace.clear();
  ads.SendEvent("a", Texts{"b"});
  ads.SendEvent("1", Texts{"2", "3", "4", "5"});
  ASSERT_EQ(Traced("native"), 2u);
  EXPECT_EQ(trace[0].second["args"], (nlohmann::ordered_json{"a", "b"}));
  // The event name is passed as the first argument, so one name and four texts make five.
  EXPECT_EQ(trace[1].second["args"].size(), 5u);
}

TEST_F(StartupTest, InitReportsAFalseAnswerAndAMissingClassReachesTheCaller) {
  LogCapture log;
  engine::JavaClassDefinition refusing(Kestrune::KestruneAds::kClassName);
  refusing.StaticMethod("init", [](engine::JavaObject, const std::string&, bool, bool) { return false; });
  // Registered under the same class name, this definition answers in place of the desktop class
  // the fixture installed.
  engine::NativeBridge::RegisterClass(std::move(refusing));
  Kestrune::KestruneAds ads;
  ads.Init(false);
  EXPECT_TRUE(log.AnyContains("KQ SDK Init res = False"));
  engine::NativeBridge::UnregisterClass(Kestrune::KestruneAds::kClassName);
  // A refusal is only logged, but a missing class is an exception that Init lets through to its
  // caller.
  EXPECT_THROW(ads.Init(false), engine::JavaException);
}

// ---- Dispatcher

TEST_F(StartupTest, DispatcherRunsWorkFromOtherThreadsInOrderOnTheMainThread) {
  prefs.SetInt("userAge", 30);
  Start(runtime);
  auto& dispatcher = Kestrune::MainThreadDispatcher::Instance();
  EXPECT_EQ(&Kestrune::MainThreadDispatcher::Instance(), &dispatcher);
  EXPECT_EQ(runtime.FindAllActive<Kestrune::MainThreadDispatcher>().size(), 1u);
  std::vector<int> ran;
  const auto mainThread = std::this_thread::get_id();
  // Atomic because it would be written from another thread if the dispatcher ran work in the wrong
  // place. The plain vector needs no lock as long as the work runs in Step, after the worker has
  // been joined.
  std::atomic<bool> offMain{false};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      // The index is captured by value, since the work runs long after the loop variable has gone.
      dispatcher.Enqueue([&, i] {
        if (std::this_thread::get_id() != mainThread) offMain = true;
        ran.push_back(i);
        // Work may queue more work while the queue is being drained. Enqueue must not block in
        // that situation, and the added item runs in the same Step, after the others.
        if (i == 2) dispatcher.Enqueue([&] { ran.push_back(3); });  // same drain
      });
    }
  });
  worker.join();
  // All three items are queued by now, so an empty list shows that Enqueue itself runs nothing.
  EXPECT_TRUE(ran.empty());
  runtime.Step();
  EXPECT_EQ(ran, (std::vector{0, 1, 2, 3}));
  EXPECT_FALSE(offMain);
}

}  // namespace

// ---- The consent dialog on screen (Dear ImGui without a window)

#include "platform/kestrune/ConsentDialogView.h"
#include "support/ImGuiFrames.h"

namespace {

class ConsentDialogScreen : public StartupTest {
 protected:
  void Frame() { ImGuiFrames::Frame(runtime); }
  void Click(const platform::kestrune::ConsentDialogView::Rect& r) {
    ImGuiFrames::Click(runtime, r.x0, r.y0, r.x1, r.y1);
  }
  ImGuiFrames gui;
};

TEST_F(ConsentDialogScreen, AcceptWithPersonalisedAdsStartsTheGame) {
  ContestDialog::Install(ContestDialog::Mode::ByUser);
  Start(runtime);
  // Gives the view frames in which to appear and lay itself out; its button rectangles are known
  // only after it has been drawn.
  for (int i = 0; i < 3; ++i) Frame();
  auto* view = runtime.FindFirstActive<platform::kestrune::ConsentDialogView>();
  ASSERT_NE(view, nullptr);
  // An empty rectangle would mean that the button was not drawn and that the click below could not
  // hit it.
  ASSERT_GT(view->acceptRect.x1, view->acceptRect.x0);
  view->personalized = true;
  Click(view->acceptRect);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_FALSE(ContestDialog::Open());
  EXPECT_EQ(gameLoads, 1);
  EXPECT_EQ(Stored("CanShowPersonalizedAds"), 1);
  // The EU flag and the age were not touched in the view, so its defaults are what gets stored: 1
  // and 17.
  EXPECT_EQ(Stored("isEuUser"), 1);
  EXPECT_EQ(Stored("userAge"), 17);
  EXPECT_EQ(runtime.FindFirstActive<platform::kestrune::ConsentDialogView>(), nullptr);
}

TEST_F(ConsentDialogScreen, DeclineWithdrawsPersonalisedAdsAndKeepsTheAge) {
  ContestDialog::Install(ContestDialog::Mode::ByUser);
  Start(runtime);
  for (int i = 0; i < 3; ++i) Frame();
  auto* view = runtime.FindFirstActive<platform::kestrune::ConsentDialogView>();
  ASSERT_NE(view, nullptr);
  // Ticked on purpose: the 0 expected below can then come only from the decline button, while the
  // EU flag and the age are still taken from the view.
  view->personalized = true;
  view->euUser = false;
  std::snprintf(view->age.data(), view->age.size(), "%s", "34");
  Click(view->declineRect);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(gameLoads, 1);
  EXPECT_EQ(Stored("CanShowPersonalizedAds"), 0);
  EXPECT_EQ(Stored("isEuUser"), 0);
  EXPECT_EQ(Stored("userAge"), 34);
}

}  // namespace

namespace {

// Answers of any shape: mutations of real ones, cut short, with bytes
// flipped; the start-up always goes on and the stored values stay in range.
TEST_F(StartupTest, ConsentAnswersOfAnyShapeAlwaysEndTheConsentStep) {
  // A stored age lets the start-up finish without a question. The answers are then handed straight
  // to OnPolicyCheckerClosed, with no dialog in between.
  prefs.SetInt("userAge", 30);
  Start(runtime);
  int closed = 0;
  const auto subscription = plugin->OnGdprDialogClosed.Subscribe([&] { ++closed; });
  const std::string seeds[] = {
      R"({"showPersonalized":"1","isEuUser":"0","userAge":"25"})",
      R"({"showPersonalized":null,"isEuUser":[1],"userAge":{"a":1}})",
      R"({"userAge":"-2147483648","showPersonalized":"1"})",
  };
  // A fixed seed, with plain remainders in place of library distributions, gives the same inputs
  // on every run, so a failing text can be reproduced.
  std::mt19937 random(7);
  int answers = 0;
  for (const auto& seed : seeds) {
    for (int i = 0; i < 400; ++i) {
      std::string text = seed;
      // Between zero and three edits; with zero the seed text goes through unchanged.
      const int edits = static_cast<int>(random() % 4);
      // Erasing can use up the text, and the loop must stop then, because a remainder by a size of
      // zero is undefined.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        const size_t at = random() % text.size();
        switch (random() % 3) {
          // Any byte value may be written, so the text need not remain valid UTF-8.
          case 0: text[at] = static_cast<char>(random() % 256); break;
          // Removes one to four bytes; std::string::erase stops at the end when fewer are left.
          case 1: text.erase(at, 1 + random() % 4); break;
          // The literal holds ten characters that matter to JSON, so indices 0 to 9 never reach
          // its terminating null.
          default: text.insert(at, 1, "{}[]\":,0 \\"[random() % 10]); break;
        }
      }
      plugin->OnPolicyCheckerClosed(text);
      ++answers;
      const int stored = prefs.GetInt("CanShowPersonalizedAds", 0);
      ASSERT_TRUE(stored == 0 || stored == 1) << text;
    }
  }
  // The event is raised exactly once per answer, 1200 times for three seeds of 400 rounds, whether
  // or not the text could be read.
  EXPECT_EQ(closed, answers);
}

}  // namespace

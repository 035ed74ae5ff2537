// The mediation SDK stand-in on its own: the demand file, events on a later
// frame, what it honours (units, expiry, "npa"), its consent dialog, its
// fault modes and the same ads for the same seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mediation/AdDemand.h"
#include "platform/mediation/MediationManager.h"
#include "support/AdsWorld.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace ads_test;
using platform::mediation::AdDemand;
using platform::mediation::ImpressionData;
using platform::mediation::LoadAdDemandText;
using platform::mediation::MediationSdk;
using platform::mediation::SdkConfiguration;

// ---- Demand file

TEST(AdDemandFile, ReadsEveryFieldOfTheShippedFile) {
  // The file is read from the source tree, not from a build copy, so the numbers checked below are
  // tied to the shipped AdDemand.json: changing a figure there means changing it here too.
  const auto result = platform::mediation::LoadAdDemandFile(std::string(CUBEFLOW_SOURCE_DIR) + "/resources/AdDemand.json");
  ASSERT_TRUE(result) << result.Error();
  const AdDemand& d = *result;
  // The demand covers the configured ad units.
  ASSERT_NE(d.Find(kInterstitialUnit), nullptr);
  ASSERT_NE(d.Find(kRewardedUnit), nullptr);
  // Dereferencing is sound here because the fatal assertion above ends the test when Find returns
  // null.
  const auto& unit = *d.Find(kInterstitialUnit);
  EXPECT_DOUBLE_EQ(unit.fillRate, 0.85);
  EXPECT_DOUBLE_EQ(unit.minLatency, 0.8);
  EXPECT_DOUBLE_EQ(unit.maxLatency, 3.5);
  EXPECT_DOUBLE_EQ(unit.showSeconds, 6);
  EXPECT_DOUBLE_EQ(unit.withoutRevenue, 0.1);
  // The networks of a unit are a sequence of name and weight pairs, so this also checks which
  // entry comes first.
  EXPECT_EQ(unit.networks.front().first, "AdMob");
  EXPECT_FALSE(d.consentDialogOnFirstRun);  // the game's own consent dialog asks first
}

// Each row breaks one thing, and the expected text holds the path to the broken field. For the
// reversed range [5, 1] that path carries an index, faults.no_fill[0], since the field is a list
// of ranges.
TEST(AdDemandFile, AMalformedFileNamesTheFileAndTheField) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{", "not valid JSON"},
      {R"({"units": 3})", "units must be an object"},
      {R"({"units": {"u": {"fill_rate": 1.5}}})", "units.u.fill_rate must be a number from 0 to 1"},
      {R"({"units": {"u": {"load_latency_seconds": [3, 1]}}})", "units.u.load_latency_seconds must be [min, max]"},
      {R"({"units": {"u": {"networks": {"AdMob": 0}}}})", "units.u.networks.AdMob must be a weight above 0"},
      {R"({"units": {"u": {"revenue": {"without_revenue": "x"}}}})", "units.u.revenue.without_revenue"},
      {R"({"units": {}, "faults": {"no_fill": [[5, 1]]}})", "faults.no_fill[0]"},
      {R"({"units": {}, "consent_dialog": {"first_run": "yes"}})", "consent_dialog.first_run must be true or false"},
  };
  for (const auto& c : cases) {
    // The second argument is just the name that the message must quote; no file called demand.json
    // is opened here.
    const auto result = LoadAdDemandText(c.text, "demand.json");
    EXPECT_FALSE(result) << c.text;
    EXPECT_NE(result.Error().find("Ad demand file demand.json: "), std::string::npos) << result.Error();
    // Matching a fragment leaves the wording around it free to change, while the field path stays
    // fixed.
    EXPECT_NE(result.Error().find(c.expected), std::string::npos) << result.Error();
  }
}

// One path is read four times with changing contents. An answer remembered by path alone would
// still give 0.5 after the second write, or a valid result after the third.
TEST(AdDemandFile, ALoadSeesWhatTheFileHoldsNow) {
  TempDir dir("cubeflow-demand");
  const std::string path = (dir.path() / "AdDemand.json").string();
  // The stream is a temporary, so it is flushed and closed at the end of the statement. A load on
  // the next line therefore sees the whole text.
  const auto write = [&path](const std::string& text) { std::ofstream(path, std::ios::trunc) << text; };
  const auto fillRate = [&path] {
    const auto loaded = platform::mediation::LoadAdDemandFile(path);
    // A failed load and a missing unit both become -1, which no valid fill rate from 0 to 1 can
    // equal, so either one fails the comparison.
    return loaded && loaded->Find("u") ? loaded->Find("u")->fillRate : -1.0;
  };
  write(R"({"units": {"u": {"fill_rate": 0.5}}})");
  EXPECT_DOUBLE_EQ(fillRate(), 0.5);
  EXPECT_DOUBLE_EQ(fillRate(), 0.5);
  // The same path with other text, then text that is no longer valid.
  write(R"({"units": {"u": {"fill_rate": 0.25}}})");
  EXPECT_DOUBLE_EQ(fillRate(), 0.25);
  write("{");
  const auto broken = platform::mediation::LoadAdDemandFile(path);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.Error().find("not valid JSON"), std::string::npos) << broken.Error();
}

// ---- The SDK running

class MediationSdkTest : public AdsWorld {
 protected:
  // Starts initialising the SDK with both units.
  void StartInitialising(SdkConfiguration config = {}) {
    // This overwrites any ad unit the caller put in the configuration; the other settings pass
    // through as given.
    config.adUnitId = kInterstitialUnit;
    // Starting again from zero lets Initialise wait for the event of this run when one test
    // initialises more than once, as the npa loop does.
    initialised = 0;
    // The subscription is made before InitializeSdk is called, so the event cannot be missed, and
    // it is stored because the handler must stay attached after this method returns.
    held.push_back(sdk().SdkInitialized.Subscribe([this](const std::string&) { ++initialised; }));
    sdk().InitializeSdk(config);
    sdk().LoadRewardedAdapters({kRewardedUnit});
  }
  // The same, and waits until it is ready.
  void Initialise(SdkConfiguration config = {}) {
    StartInitialising(std::move(config));
    // A failed assertion in a helper leaves the helper alone: the test is marked as failed, but
    // its body carries on after the call.
    ASSERT_TRUE(StepUntil([this] { return initialised > 0; }, 2));
  }
  // Events of different kinds go into one list of strings, so a single comparison checks both what
  // came and in what order. Loaded events of rewarded videos are not recorded, which is why the
  // rewarded tests expect lists that begin with the impression. A second call on the same running
  // SDK would record events twice.
  void Watch() {
    held.push_back(sdk().InterstitialLoaded.Subscribe([this](const std::string& u) { seen.push_back("loaded " + u); }));
    held.push_back(sdk().InterstitialFailed.Subscribe(
        [this](const std::string& u, const std::string& e) { seen.push_back("failed " + u + " " + e); }));
    held.push_back(sdk().InterstitialExpired.Subscribe([this](const std::string& u) { seen.push_back("expired " + u); }));
    held.push_back(sdk().InterstitialDismissed.Subscribe([this](const std::string& u) { seen.push_back("dismissed " + u); }));
    held.push_back(sdk().RewardedReceivedReward.Subscribe(
        [this](const std::string& u, const std::string&, float) { seen.push_back("reward " + u); }));
    held.push_back(sdk().RewardedClosed.Subscribe([this](const std::string& u) { seen.push_back("closed " + u); }));
    held.push_back(sdk().ImpressionTracked.Subscribe([this](const std::string& u, const ImpressionData& d) {
      seen.push_back("impression " + u);
      impressions.push_back(d);
    }));
  }
  int initialised = 0;
  std::vector<std::string> seen;
  std::vector<ImpressionData> impressions;
  // Declared last so that it is destroyed first: the handlers write to the members above and must
  // be detached before those go away.
  std::vector<engine::Subscription> held;
};

TEST_F(MediationSdkTest, EventsComeOnALaterFrameNeverInsideTheCall) {
  Initialise();
  Watch();
  // Even a request that can be refused at once reports through the event on the next frame, so a
  // caller never has its handler run inside its own call.
  sdk().RequestInterstitial("unknown-unit", "", "");
  EXPECT_TRUE(seen.empty());
  runtime.Step();
  EXPECT_EQ(seen, std::vector<std::string>{"failed unknown-unit ADAPTER_NOT_FOUND: ad unit 'unknown-unit' was not initialised"});

  seen.clear();
  sdk().RequestInterstitial(kInterstitialUnit, "", "");
  // The two waits bracket the latency: 0.45 s is still short of 0.5 s, and 0.45 + 0.1 = 0.55 s is
  // past it.
  Seconds(0.45);
  EXPECT_TRUE(seen.empty());  // the latency is 0.5 s
  Seconds(0.1);
  EXPECT_EQ(seen, std::vector<std::string>{"loaded " + kInterstitialUnit});

  seen.clear();
  // The return value and AdOnScreen change within the call; the impression and dismissal events
  // are what wait for later frames.
  ASSERT_TRUE(sdk().ShowInterstitial(kInterstitialUnit));
  EXPECT_TRUE(seen.empty());
  EXPECT_NE(sdk().AdOnScreen(), nullptr);
  // Nothing else shows while an ad is on screen.
  EXPECT_FALSE(sdk().ShowRewarded(kRewardedUnit, ""));
  Seconds(5.1);  // headless: the ad closes itself after its show length
  EXPECT_EQ(seen, (std::vector<std::string>{"impression " + kInterstitialUnit, "dismissed " + kInterstitialUnit}));
  EXPECT_EQ(sdk().AdOnScreen(), nullptr);
  // The refused rewarded show above is not counted, so the total stays at one.
  EXPECT_EQ(sdk().ShowCount(), 1);
}

TEST_F(MediationSdkTest, RequestsBeforeInitialisationAndShowsWithoutAReadyAdFail) {
  // Watching starts before initialisation here, because the first failure to be recorded comes
  // from a request made earlier than that.
  Watch();
  sdk().RequestInterstitial(kInterstitialUnit, "", "");
  runtime.Step();
  EXPECT_EQ(seen, std::vector<std::string>{"failed " + kInterstitialUnit + " SDK_NOT_INITIALISED"});
  Initialise();
  seen.clear();
  // The caller takes an ad for loaded that is not there: it hears of the expiry.
  EXPECT_FALSE(sdk().ShowInterstitial(kInterstitialUnit));
  runtime.Step();
  EXPECT_EQ(seen, std::vector<std::string>{"expired " + kInterstitialUnit});
  EXPECT_EQ(sdk().ShowCount(), 0);
}

TEST_F(MediationSdkTest, AnExpiredAdCannotBeShown) {
  AdDemand demand = QuickDemand();
  // Expiry counts from the load: about 0.5 s of latency plus 3 s makes 3.5 s, so the 3.7 s wait
  // below covers both the loaded and the expired event.
  demand.units[0].second.expirySeconds = 3;
  sdk().SetDemand(demand, "test");
  Initialise();
  Watch();
  sdk().RequestInterstitial(kInterstitialUnit, "", "");
  Seconds(3.7);
  EXPECT_EQ(seen, (std::vector<std::string>{"loaded " + kInterstitialUnit, "expired " + kInterstitialUnit}));
  EXPECT_FALSE(sdk().ShowInterstitial(kInterstitialUnit));
  EXPECT_EQ(sdk().AdOnScreen(), nullptr);
}

TEST_F(MediationSdkTest, NonPersonalisedAdsShowInTheImpressionRecord) {
  for (const bool npa : {false, true}) {
    // Each setting gets a fresh SDK process, because the network options are handed over at
    // initialisation. The impressions are cleared as well, so the size check below sees this round
    // alone.
    RestartSdkProcess(QuickDemand(), "test");
    impressions.clear();
    SdkConfiguration config;
    config.mediatedNetworks.push_back({"AdMob", {{"npa", npa ? "1" : "0"}}});
    Initialise(config);
    Watch();
    sdk().RequestRewarded(kRewardedUnit, nullptr, "", "", 99999.0, 99999.0, "");
    Seconds(0.6);
    ASSERT_TRUE(sdk().ShowRewarded(kRewardedUnit, ""));
    Seconds(0.3);
    ASSERT_EQ(impressions.size(), 1u);
    EXPECT_EQ(impressions[0].personalised, !npa);
    const auto json = nlohmann::json::parse(impressions[0].JsonRepresentation);
    // The flag stays a string in the JSON record, "1" or "0", whereas the personalised field is
    // its inverse as a bool.
    EXPECT_EQ(json["npa"], npa ? "1" : "0");
    EXPECT_EQ(json["adunit_id"], kRewardedUnit);
    EXPECT_EQ(impressions[0].adUnitFormat, "Rewarded Video");
  }
}

TEST_F(MediationSdkTest, ARewardedVideoEarnsItsRewardOnlyWhenWatchedToTheEnd) {
  // With this on, a video stays up until CloseAd is called, so the test decides whether it is cut
  // short or watched through.
  sdk().SetUserCloses(true);
  Initialise();
  Watch();
  sdk().RequestRewarded(kRewardedUnit, nullptr, "", "", 99999.0, 99999.0, "");
  Seconds(0.6);
  ASSERT_TRUE(sdk().ShowRewarded(kRewardedUnit, ""));
  Seconds(2);
  EXPECT_TRUE(sdk().CloseAd());  // skipped
  // Waiting on after the early close shows that no reward turns up late for a skipped video.
  Seconds(4);
  EXPECT_EQ(seen, (std::vector<std::string>{"impression " + kRewardedUnit, "closed " + kRewardedUnit}));

  seen.clear();
  sdk().RequestRewarded(kRewardedUnit, nullptr, "", "", 99999.0, 99999.0, "");
  Seconds(0.6);
  ASSERT_TRUE(sdk().ShowRewarded(kRewardedUnit, ""));
  Seconds(10);  // the countdown ends and the video waits for its close
  // The reward belongs to the end of the countdown, not to the close: it is already recorded while
  // the video is still waiting to be closed.
  EXPECT_EQ(seen, (std::vector<std::string>{"impression " + kRewardedUnit, "reward " + kRewardedUnit}));
  EXPECT_TRUE(sdk().CloseAd());
  runtime.Step();
  EXPECT_EQ(seen.back(), "closed " + kRewardedUnit);
}

TEST_F(MediationSdkTest, TheConsentDialogIsAskedOnTheFirstRunOnly) {
  AdDemand demand = QuickDemand();
  demand.consentDialogOnFirstRun = true;
  demand.headlessConsentAnswer = false;
  sdk().SetDemand(demand, "test");
  EXPECT_TRUE(sdk().ShouldShowConsentDialog());
  int loaded = 0, dismissed = 0;
  // The dialog is loaded first and shown only after its loaded event. Both subscriptions are kept
  // in named locals so that they last through the whole exchange.
  const auto loading = sdk().ConsentDialogLoaded.Subscribe([&] { ++loaded; });
  const auto dismissing = sdk().ConsentDialogDismissed.Subscribe([&] { ++dismissed; });
  sdk().LoadConsentDialog();
  Seconds(0.5);
  ASSERT_EQ(loaded, 1);
  sdk().ShowConsentDialog();
  EXPECT_TRUE(sdk().ConsentDialogOpen());
  Seconds(1.2);  // headless: it answers itself
  EXPECT_FALSE(sdk().ConsentDialogOpen());
  EXPECT_EQ(dismissed, 1);
  // The answer is optional, so a refusal (false) can be told apart from a question that was never
  // answered (empty).
  EXPECT_EQ(sdk().consentAnswer(), std::optional<bool>(false));
  EXPECT_FALSE(sdk().ShouldShowConsentDialog());

  // A refusal makes even personalised configurations serve non-personalised ads.
  Initialise();
  // No "npa" option is set in this configuration, so the non-personalised result below can come
  // from the stored refusal alone.
  Watch();
  sdk().RequestInterstitial(kInterstitialUnit, "", "");
  Seconds(0.6);
  ASSERT_TRUE(sdk().ShowInterstitial(kInterstitialUnit));
  Seconds(0.3);
  ASSERT_EQ(impressions.size(), 1u);
  EXPECT_FALSE(impressions[0].personalised);
}

// The scene's manager initialises the SDK by itself unless told not to.
TEST_F(MediationSdkTest, TheManagerComponentInitialisesOnlyWhenLeftToItself) {
  const struct {
    bool initializeOnStart;
    std::string unit;
    MediationSdk::State expected;
  } cases[] = {
      {true, kInterstitialUnit, MediationSdk::State::Initialising},
      {false, kInterstitialUnit, MediationSdk::State::NotInitialised},
      {true, "", MediationSdk::State::NotInitialised},
  };
  for (const auto& c : cases) {
    RestartSdkProcess(QuickDemand(), "test");
    // The fields are set between BeginConstruction and EndConstruction, so they are in place
    // before the component starts. The state is still NotInitialised after EndConstruction; the
    // following Step is what triggers the start.
    runtime.BeginConstruction();
    auto& manager = runtime.CreateObject("MediationManager").AddComponent<platform::mediation::MediationManager>();
    manager.initializeOnStart = c.initializeOnStart;
    manager.adUnitId = c.unit;
    runtime.EndConstruction();
    EXPECT_EQ(sdk().state(), MediationSdk::State::NotInitialised);
    runtime.Step();
    EXPECT_EQ(sdk().state(), c.expected);
    if (c.expected != MediationSdk::State::NotInitialised) {
      EXPECT_EQ(sdk().configuration().adUnitId, c.unit);
    }
    // The manager is removed before the next round, so that it cannot act alongside the next one.
    runtime.Destroy(manager.gameObject());
  }
}

// ---- Faults

TEST_F(MediationSdkTest, WithoutDemandEveryRequestGoesUnfilled) {
  // Having no demand does not stop initialisation, which still completes; it is the requests that
  // then fail.
  sdk().SetDemand(std::nullopt, "missing.json");
  Initialise();
  Watch();
  sdk().RequestInterstitial(kInterstitialUnit, "", "");
  Seconds(1);
  EXPECT_EQ(seen, std::vector<std::string>{"failed " + kInterstitialUnit + " NO_FILL"});
}

TEST_F(MediationSdkTest, NoFillForATimeThenFill) {
  AdDemand demand = QuickDemand();
  // The fault is a list of time ranges in seconds. The first request falls within 0 to 20; the
  // second comes after at least 1 + 19.5 = 20.5 s, when the range is over and the unit fills
  // again.
  demand.faults.noFill = {{0, 20}};
  sdk().SetDemand(demand, "test");
  Initialise();
  Watch();
  sdk().RequestInterstitial(kInterstitialUnit, "", "");
  Seconds(1);
  EXPECT_EQ(seen, std::vector<std::string>{"failed " + kInterstitialUnit + " NO_FILL"});
  Seconds(19.5);
  seen.clear();
  sdk().RequestInterstitial(kInterstitialUnit, "", "");
  Seconds(1);
  EXPECT_EQ(seen, std::vector<std::string>{"loaded " + kInterstitialUnit});
}

TEST_F(MediationSdkTest, AnSdkThatNeverFinishesInitialisingAnswersEveryRequestWithAFailure) {
  AdDemand demand = QuickDemand();
  demand.faults.neverInitialises = true;
  sdk().SetDemand(demand, "test");
  // Initialise cannot be used here: it asserts that the event arrives, and this fault keeps it
  // from ever coming.
  StartInitialising();
  Watch();
  Seconds(60);
  EXPECT_EQ(initialised, 0);
  EXPECT_EQ(sdk().state(), MediationSdk::State::Initialising);
  sdk().RequestInterstitial(kInterstitialUnit, "", "");
  Seconds(1);
  EXPECT_EQ(seen, std::vector<std::string>{"failed " + kInterstitialUnit + " SDK_NOT_INITIALISED"});
}

TEST_F(MediationSdkTest, DuplicateAndForeignEventsComeAsConfigured) {
  AdDemand demand = QuickDemand();
  // A share of 1.0 applies the fault to every event, which takes chance out of the test. The one
  // load is then reported twice for its own unit and twice for a unit that was never requested.
  demand.faults.duplicateShare = 1.0;
  demand.faults.otherUnitShare = 1.0;
  sdk().SetDemand(demand, "test");
  Initialise();
  Watch();
  sdk().RequestInterstitial(kInterstitialUnit, "", "");
  Seconds(2);
  // Counting instead of comparing the whole list leaves the order of own and foreign events open.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "loaded " + kInterstitialUnit), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "loaded other-app-unit"), 2);
}

TEST_F(MediationSdkTest, LateEventsComeAfterTheirDelayAndInOrderPerUnit) {
  AdDemand demand = QuickDemand(1.0);
  demand.faults.lateShare = 1.0;
  // Equal bounds make the delay exactly 3 s, so the waits below can be worked out by hand.
  // StartInitialising is used because the late event would overrun the wait limit of 2 in
  // Initialise.
  demand.faults.lateMinSeconds = demand.faults.lateMaxSeconds = 3.0;
  sdk().SetDemand(demand, "test");
  StartInitialising();
  Seconds(3.0);
  EXPECT_EQ(initialised, 0);
  Seconds(0.3);
  EXPECT_EQ(initialised, 1);
  // A video of 1 s: its reward and close each 3 s late, still after the impression.
  Watch();
  sdk().RequestRewarded(kRewardedUnit, nullptr, "", "", 99999.0, 99999.0, "");
  Seconds(0.6);
  ASSERT_TRUE(sdk().ShowRewarded(kRewardedUnit, ""));  // the ad is there; only its event is late
  // Counted from the show, the impression is due a little after 3 s, and the reward and close at
  // about 1 + 3 = 4 s. The checks fall at 2.5 s (nothing), 3.5 s (impression) and 7 s (all three).
  Seconds(2.5);
  EXPECT_TRUE(seen.empty());
  Seconds(1.0);
  EXPECT_EQ(seen, std::vector<std::string>{"impression " + kRewardedUnit});
  Seconds(3.5);
  EXPECT_EQ(seen, (std::vector<std::string>{"impression " + kRewardedUnit, "reward " + kRewardedUnit,
                                            "closed " + kRewardedUnit}));
}

// The same seed gives the same ads: networks, latencies and revenue.
TEST(MediationSdkSeed, TheSameSeedMakesTheSameAds) {
  // Each run builds its own SDK process, preferences and runtime, so the seed is the only thing
  // that differs between runs. The record holds frame numbers and the impression JSON, which
  // exposes a change in latency, network or revenue.
  const auto run = [](std::uint32_t seed) {
    const Kestrune::SdkProcess process;
    engine::KeyValueStore prefs;
    engine::InstallPrefs(&prefs);
    engine::Runtime runtime;
    // The generator is seeded before the SDK is attached and used, so every draw made for the ads
    // follows from the seed.
    runtime.random().InitState(seed);
    auto& sdk = MediationSdk::Instance();
    sdk.AttachTo(runtime);
    AdDemand demand = QuickDemand();
    // Several networks, wide ranges and a partial fill rate make the outcome depend on random
    // draws; with fixed values, different seeds could give equal records.
    demand.units[0].second.networks = {{"AdMob", 1}, {"AppLovin", 1}, {"UnityAds", 1}};
    demand.units[0].second.minLatency = 0.2;
    demand.units[0].second.maxLatency = 3.0;
    demand.units[0].second.minRevenue = 0.001;
    demand.units[0].second.maxRevenue = 0.1;
    demand.units[0].second.fillRate = 0.6;
    sdk.SetDemand(demand, "test");
    std::vector<std::string> record;
    const engine::Subscription subscriptions[] = {
        sdk.InterstitialLoaded.Subscribe(
            [&](const std::string&) { record.push_back("loaded@" + std::to_string(runtime.time().frameCount)); }),
        sdk.InterstitialFailed.Subscribe([&](const std::string&, const std::string&) { record.push_back("failed"); }),
        sdk.ImpressionTracked.Subscribe(
            [&](const std::string&, const ImpressionData& d) { record.push_back(d.JsonRepresentation); }),
    };
    SdkConfiguration config;
    config.adUnitId = kInterstitialUnit;
    sdk.InitializeSdk(config);
    runtime.StepSeconds(1);
    for (int i = 0; i < 12; ++i) {
      sdk.RequestInterstitial(kInterstitialUnit, "", "");
      // The wait exceeds the longest latency of 3.0 s, so each request is settled before the show
      // is tried. The result of that show is ignored, because an unfilled round has nothing to
      // show.
      runtime.StepSeconds(3.1);
      sdk.ShowInterstitial(kInterstitialUnit);
      runtime.StepSeconds(6);
    }
    // The store is a local of this run, so the global pointer to it is cleared before the store is
    // destroyed.
    engine::InstallPrefs(nullptr);
    return record;
  };
  const auto first = run(7);
  EXPECT_EQ(first, run(7));
  // A different seed must change the record; otherwise the equality above would also hold for ads
  // that ignore the seed.
  EXPECT_NE(first, run(8));
  // Twelve requests give twelve loaded or failed lines, so a longer record proves that at least
  // one impression was recorded too.
  EXPECT_GT(first.size(), 12u);
}

TEST(MediationSdkDemand, AMissingOrBrokenFileIsAnErrorLineAndNoFill) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("cubeflow-demand-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // This text is valid JSON with a value out of range, so it gets past parsing and is refused by
  // the field check.
  std::ofstream(dir / "broken.json") << R"({"units": {"u": {"show_seconds": -1}}})";
  for (const fs::path& path : {dir / "missing.json", dir / "broken.json"}) {
    const Kestrune::SdkProcess process;
    LogCapture errors(engine::LogType::Error);
    auto& sdk = MediationSdk::Instance();
    sdk.LoadDemand(path.string());
    // Exactly one line must be logged per load, and the check is fatal because the next line reads
    // the first element.
    ASSERT_EQ(errors.Lines().size(), 1u);
    EXPECT_NE(errors.Lines()[0].find("Ad demand file " + path.string()), std::string::npos) << errors.Lines()[0];
    // A failed load leaves no demand at all, the state in which requests go unfilled, and keeps
    // the reason in demandError.
    EXPECT_FALSE(sdk.demand());
    EXPECT_FALSE(sdk.demandError().empty());
  }
  fs::remove_all(dir);
}

}  // namespace

// The ads on screen through Dear ImGui without a window: the interstitial's
// close control, the rewarded countdown, the mediation SDK's consent dialog,
// and the ad inspector with its buttons through the real plugin.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/Scenes.h"
#include "engine/NativeBridge.h"
#include "platform/kestrune/ContestDialog.h"
#include "platform/kestrune/KestruneApplication.h"
#include "platform/mediation/MediationOverlay.h"
#include "sdk/debug/AdInspector.h"
#include "support/AdsWorld.h"
#include "support/ImGuiFrames.h"
#include "support/LogCapture.h"

namespace {

using namespace ads_test;
using platform::mediation::MediationOverlay;
using KestruneSDK::AdInspector;

void Click(engine::Runtime& runtime, const MediationOverlay::Rect& r) {
  ImGuiFrames::Click(runtime, r.x0, r.y0, r.x1, r.y1);
}

// A rectangle without width or height counts as empty, so a control that is not offered reads the
// same as one of no size.
bool Empty(const MediationOverlay::Rect& r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }

class AdsScreen : public AdsWorld {
 protected:
  // SetUserCloses(true) makes an ad wait for a click on its close control. Both ad formats begin
  // loading here, so a test has to play some frames before it shows one.
  AdsScreen() {
    sdk().SetUserCloses(true);
    auto& object = runtime.CreateObject("AdOverlays");
    overlay = &object.AddComponent<MediationOverlay>();
    inspector = &object.AddComponent<AdInspector>();
    auto& m = mopub();
    m.OnInitInterstitial();
    m.OnBeginLoadInterstitial();
    m.OnInitRewarded([this] { ++rewards; }, [this] { ++closes; });
    m.OnBeginLoadRewarded();
  }
  // Frames for that many seconds of real time, the mediation SDK's clock.
  void Frames(double seconds) {
    // The end is measured in unscaled time because game time stands still under an ad; a loop on
    // time().time would not end there.
    const double end = runtime.time().unscaledTime + seconds;
    while (runtime.time().unscaledTime < end) ImGuiFrames::Frame(runtime);
  }
  ImGuiFrames imgui;
  MediationOverlay* overlay = nullptr;
  AdInspector* inspector = nullptr;
  // Counted by the two callbacks handed to OnInitRewarded, so a test can tell the reward from the
  // close.
  int rewards = 0, closes = 0;
};

TEST_F(AdsScreen, AnInterstitialOffersItsCloseControlAfterItsShowLength) {
  Frames(2);
  ASSERT_TRUE(mopub().IsInterstitialReady());
  mopub().ShowInterstitial();
  // The show length falls between the two checks: no close control after 4 s, one after about 5.2
  // s.
  Frames(4);
  EXPECT_TRUE(Empty(overlay->closeRect));
  EXPECT_NE(sdk().AdOnScreen(), nullptr);
  Frames(1.2);
  ASSERT_FALSE(Empty(overlay->closeRect));
  EXPECT_NE(sdk().AdOnScreen(), nullptr);  // it waits for the close
  Click(runtime, overlay->closeRect);
  EXPECT_EQ(sdk().AdOnScreen(), nullptr);
  EXPECT_EQ(Count("interstitial", "dismissed"), 1);
  EXPECT_EQ(plugin->calls.back(), "plugin dismissed");
}

// Until the player closes it, the ad covers the game and its time stands
// still: a run started with the ad does not play on underneath.
TEST_F(AdsScreen, TheGameStandsStillUntilThePlayerClosesTheAd) {
  Frames(2);
  ASSERT_TRUE(mopub().IsInterstitialReady());
  mopub().ShowInterstitial();
  // A few frames pass before the game time is read, so that the pause has taken hold.
  Frames(0.1);
  const double shownAt = runtime.time().time;
  Frames(30);
  ASSERT_NE(sdk().AdOnScreen(), nullptr);
  // Exact equality is meant: game time may not advance by even one frame in 30 s, far beyond the
  // ad's show length.
  EXPECT_EQ(runtime.time().time, shownAt);
  Click(runtime, overlay->closeRect);
  Frames(1);
  // One second of real time should give nearly one second of game time; the 0.1 s of slack covers
  // the frames around the click.
  EXPECT_GT(runtime.time().time, shownAt + 0.9);
}

TEST_F(AdsScreen, ARewardedVideoCountsDownGrantsItsRewardThenOffersClose) {
  Frames(2);
  mopub().ShowRewarded();
  Frames(4);
  EXPECT_TRUE(Empty(overlay->closeRect));
  EXPECT_EQ(rewards, 0);
  Frames(1.2);
  // The reward comes when the countdown ends, while the close callback still waits for the click.
  EXPECT_EQ(rewards, 1);
  EXPECT_EQ(closes, 0);
  ASSERT_FALSE(Empty(overlay->closeRect));
  Click(runtime, overlay->closeRect);
  EXPECT_EQ(closes, 1);
}

TEST_F(AdsScreen, TheSdksConsentDialogAnswersWithTheButtonClicked) {
  for (const bool allow : {true, false}) {
    // Overwrites whatever answer the round before stored, so that both rounds start from the same
    // value.
    prefs.SetInt("MediationSdk.consent", -1);
    sdk().SetDemand([] {
      auto d = QuickDemand();
      d.consentDialogOnFirstRun = true;
      return d;
    }(), "test");
    sdk().LoadConsentDialog();
    Frames(0.5);
    sdk().ShowConsentDialog();
    // The overlay needs frames to draw the dialog and set its button rectangles before one can be
    // clicked.
    Frames(0.1);
    ASSERT_FALSE(Empty(overlay->allowRect));
    Click(runtime, allow ? overlay->allowRect : overlay->refuseRect);
    EXPECT_FALSE(sdk().ConsentDialogOpen());
    // Compared as an optional, so a refusal (false) is told apart from no answer at all (empty).
    EXPECT_EQ(sdk().consentAnswer(), std::optional<bool>(allow));
  }
}

TEST_F(AdsScreen, TheInspectorTogglesWithF2AndKeepsTheLast50EventsAndTheRevenue) {
  EXPECT_FALSE(inspector->isVisible());
  runtime.input().QueueKey("F2");
  Frames(0.1);
  EXPECT_TRUE(inspector->isVisible());
  Frames(2);
  for (int i = 0; i < 2; ++i) {
    mopub().ShowInterstitial();
    // Longer than the show length, so the close control is there to click; the second afterwards
    // lets the next ad load, which is why the last event below is a load.
    Frames(5.5);
    Click(runtime, overlay->closeRect);
    Frames(1);
  }
  ASSERT_EQ(inspector->impressions().size(), 2u);
  EXPECT_NEAR(inspector->totalRevenue(), 0.02, 1e-9);
  EXPECT_EQ(inspector->impressions()[0].network, "AdMob");
  ASSERT_FALSE(inspector->events().empty());
  EXPECT_EQ(inspector->events().back().text, "interstitial loaded AdMob");
  // Sixty events overflow the limit of 50. They come after the check of the newest event because
  // they push the earlier ones out, and no frame is needed before the size is read.
  for (int i = 0; i < 60; ++i) engine::Trace::Emit("ad", {{"format", "rewarded"}, {"what", "request"}, {"network", ""}});
  EXPECT_EQ(inspector->events().size(), AdInspector::kMaxEvents);
  runtime.input().QueueKey("F2");
  Frames(0.1);
  EXPECT_FALSE(inspector->isVisible());
}

// The inspector's buttons ask the real plugin, so its pacing applies.
class InspectorThroughThePlugin : public ::testing::Test {
 protected:
  InspectorThroughThePlugin() {
    engine::InstallPrefs(&prefs);
    platform::kestrune::ContestDialog::Install(platform::kestrune::ContestDialog::Mode::AnswerAtOnce);
    platform::kestrune::KestruneApplication::Install({}, "");
    engine::NativeBridge::AttachTo(runtime);
    auto& sdk = platform::mediation::MediationSdk::Instance();
    sdk.AttachTo(runtime);
    sdk.SetDemand(QuickDemand(), "test");
    // Listening starts before the startup scene loads, so no rewarded event is missed. The event's
    // name is tested first because operator[] on a const JSON object requires the key to exist.
    tracing = engine::Trace::Listen([this](const std::string& ev, const nlohmann::ordered_json& f) {
      if (ev == "rewarded") rewarded.push_back(f["what"]);
    });
    runtime.SetBuildList(AppScenes());
    runtime.LoadScene(kStartupScene);
  }
  ~InspectorThroughThePlugin() override {
    // The listener writes to a member of this fixture, so it is dropped before the rest is taken
    // down.
    tracing.Reset();
    platform::kestrune::ContestDialog::Uninstall();
    platform::kestrune::KestruneApplication::Uninstall();
    // The installed pointer refers to the member prefs and has to be cleared before that member is
    // destroyed.
    engine::InstallPrefs(nullptr);
  }
  Kestrune::SdkProcess sdkProcess;
  engine::KeyValueStore prefs;
  engine::Runtime runtime;
  engine::Runtime::Scope current{runtime};
  std::vector<std::string> rewarded;
  engine::Subscription tracing;
};

TEST_F(InspectorThroughThePlugin, ShowButtonsFollowEveryRule) {
  auto& sdk = platform::mediation::MediationSdk::Instance();
  runtime.StepSeconds(3);
  ASSERT_TRUE(Kestrune::KestruneLocator::getPlugin().IsInterstitialLoaded());
  AdInspector::ShowInterstitialNow();
  EXPECT_EQ(sdk.ShowCount(), 1);
  runtime.StepSeconds(8);
  // A loaded ad is asserted first, so the unchanged count below can be put down to pacing and not
  // to a missing ad.
  ASSERT_TRUE(Kestrune::KestruneLocator::getPlugin().IsInterstitialLoaded());
  AdInspector::ShowInterstitialNow();  // within the manager's 30 s
  EXPECT_EQ(sdk.ShowCount(), 1);
  AdInspector::ShowRewardedNow();
  EXPECT_EQ(sdk.ShowCount(), 2);
  // Nothing clicks a close control in this fixture: the video completes and closes by itself
  // within these 6 s.
  runtime.StepSeconds(6);
  EXPECT_EQ(rewarded, (std::vector<std::string>{"complete", "close"}));
}

// Open, the inspector reads the adapters' state every frame without asking
// them, which would write a line each time.
TEST_F(InspectorThroughThePlugin, AnOpenInspectorWritesNoLineAFrame) {
  ImGuiFrames imgui;
  runtime.StepSeconds(3);
  auto& inspector = runtime.CreateObject("Inspector").AddComponent<AdInspector>();
  runtime.input().QueueKey("F2");
  for (int frame = 0; frame < 3; ++frame) ImGuiFrames::Frame(runtime);
  ASSERT_TRUE(inspector.isVisible());
  ASSERT_TRUE(Kestrune::KestruneLocator::getPlugin().IsInterstitialLoaded());
  // Capturing starts once the ad is loaded and the window is open, so the lines those steps write
  // are not counted. From here a line per frame would show up as 60.
  LogCapture lines(engine::LogType::Info);
  for (int frame = 0; frame < 60; ++frame) ImGuiFrames::Frame(runtime);
  EXPECT_EQ(lines.Lines(), std::vector<std::string>{});
}

}  // namespace

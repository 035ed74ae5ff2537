#pragma once
// The ad-mediation SDK: a simulated mediation service that loads, expires and
// shows interstitials and rewarded videos for ad units, as its demand file
// says, and reports impressions with revenue.
//
// It runs on the runtime it is attached to: every event is queued and raised
// by a frame service (the next frame at the earliest, never inside the call
// that caused it), draws come from the runtime's shared random generator, and
// its clock is the runtime's real (unscaled) time. One instance per process,
// like the SDK it stands for. Main thread only.
//
// Index: set-up; operations; events; the screen; inspection.
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Event.h"
#include "engine/FrameServiceWake.h"
#include "engine/Random.h"
#include "engine/Subscription.h"
#include "platform/mediation/AdDemand.h"
#include "platform/mediation/MediationTypes.h"

namespace engine {
class Runtime;
}

namespace platform::mediation {

class MediationSdk {
 public:
  // Made and installed by the SDK's process state.
  MediationSdk() = default;
  // The one the SDK's process state installed (asserts there is one).
  static MediationSdk& Instance();

  // ---- Set-up (the app, tests)
  // Events are delivered by a frame service of this runtime; it replaces an
  // earlier one. The SDK forgets a runtime that is destroyed.
  void AttachTo(engine::Runtime& runtime);
  void Detach();
  // The demand to serve; none serves no fill.
  void SetDemand(std::optional<AdDemand> demand, std::string source);
  // Reads the demand file. A missing or malformed file is logged as an error
  // naming the file and field; the SDK then serves no fill.
  void LoadDemand(const std::string& path);
  // True: ads wait for CloseAd (a window with someone to close them). False
  // (headless): an ad closes itself after its show length, and the consent
  // dialog answers itself.
  void SetUserCloses(bool userCloses) { userCloses_ = userCloses; }

  // ---- Operations
  // Whether the SDK wants to show its own consent dialog; known before
  // initialisation.
  bool ShouldShowConsentDialog() const;
  void LoadConsentDialog();
  void ShowConsentDialog();
  // Starts initialising; SdkInitialized follows. A second call while
  // initialising or initialised changes nothing.
  void InitializeSdk(const SdkConfiguration& configuration);
  // Prepares the mediated networks for these units; requests for a unit that
  // was neither the configuration's nor given here fail.
  void LoadInterstitialAdapters(const std::vector<std::string>& adUnitIds);
  void LoadRewardedAdapters(const std::vector<std::string>& adUnitIds);
  void RequestInterstitial(const std::string& adUnitId, const std::string& keywords,
                           const std::string& userDataKeywords);
  // True when the ad went on screen. A unit without a ready ad gets
  // InterstitialExpired; nothing shows while another ad is on screen.
  bool ShowInterstitial(const std::string& adUnitId);
  void RequestRewarded(const std::string& adUnitId, const std::vector<MediatedNetwork>* mediationSettings,
                       const std::string& keywords, const std::string& userDataKeywords, double latitude,
                       double longitude, const std::string& customerId);
  bool ShowRewarded(const std::string& adUnitId, const std::string& customData);

  // ---- Events (raised on the main thread by the frame service)
  engine::Event<> ConsentDialogLoaded;
  engine::Event<> ConsentDialogDismissed;
  engine::Event<const std::string&> SdkInitialized;  // the configuration's ad unit
  engine::Event<const std::string&> InterstitialLoaded;
  engine::Event<const std::string&, const std::string&> InterstitialFailed;  // unit, error
  engine::Event<const std::string&> InterstitialExpired;
  engine::Event<const std::string&> InterstitialDismissed;
  engine::Event<const std::string&> RewardedLoaded;
  engine::Event<const std::string&, const std::string&> RewardedFailed;
  engine::Event<const std::string&> RewardedExpired;
  engine::Event<const std::string&, const std::string&, float> RewardedReceivedReward;  // unit, label, amount
  engine::Event<const std::string&> RewardedClosed;
  engine::Event<const std::string&, const ImpressionData&> ImpressionTracked;

  // ---- The screen (the window's overlays)
  struct OnScreen {
    AdFormat format = AdFormat::Interstitial;
    std::string adUnitId;
    std::string network;
    double startedAt = 0;    // SDK seconds
    double showSeconds = 0;  // length of the ad
    bool rewardGranted = false;
  };
  const OnScreen* AdOnScreen() const { return onScreen_ ? &*onScreen_ : nullptr; }
  // Seconds the ad on screen has run; 0 without one.
  double AdElapsed() const;
  // The close control: an interstitial closes once its show length has run;
  // a rewarded video closed before its end earns no reward. False when
  // nothing closed.
  bool CloseAd();
  bool ConsentDialogOpen() const { return consentDialogOpen_; }
  void AnswerConsentDialog(bool personalisedAllowed);
  // Ads that went on screen since the process started.
  long long ShowCount() const { return showCount_; }

  // ---- Inspection
  enum class State { NotInitialised, Initialising, Initialised };
  static const char* StateName(State state);
  enum class SlotState { Idle, Loading, Ready };
  struct SlotStatus {
    AdFormat format;
    std::string adUnitId;
    SlotState state;
    std::string network;     // of the ready ad
    double readySince = 0;   // SDK seconds
    double expiresAt = 0;
  };
  State state() const { return state_; }
  const SdkConfiguration& configuration() const { return configuration_; }
  const std::vector<std::string>& knownUnits() const { return knownUnits_; }
  const std::optional<AdDemand>& demand() const { return demand_; }
  const std::string& demandSource() const { return demandSource_; }
  const std::string& demandError() const { return demandError_; }
  // The SDK's own consent answer: none before it was given.
  std::optional<bool> consentAnswer() const;
  std::vector<SlotStatus> Slots() const;
  // SDK seconds: the attached runtime's real time.
  double Now() const;

 private:
  struct Slot {
    SlotState state = SlotState::Idle;
    std::uint64_t generation = 0;
    std::string network;
    double readySince = 0;
    double expiresAt = 0;
  };
  using SlotKey = std::pair<AdFormat, std::string>;

  void Schedule(double due, std::function<void()> task);
  void RunDueTasks();
  float Draw();
  // An event to the SDK's listeners, through the fault modes, in order on
  // its channel (an ad unit, or "" for the SDK's own events).
  void Send(const std::string& channel, std::function<void()> raise);
  // The same, also for another app's unit when that fault is on.
  void SendForUnit(const std::string& unit, std::function<void(const std::string& unit)> raise);
  void SendAdEvent(AdFormat format, const char* what, const std::string& unit, const std::string& network,
                   std::function<void(const std::string& unit)> raise, const std::string& error = {});
  void TraceAd(AdFormat format, const char* what, const std::string& unit, const std::string& network,
               const std::string& error = {}) const;
  void Info(const std::string& line) const;
  void Request(AdFormat format, const std::string& adUnitId);
  void ResolveLoad(const SlotKey& key, std::uint64_t generation, bool fill, std::string network);
  void Expire(const SlotKey& key, std::uint64_t generation);
  bool Show(AdFormat format, const std::string& adUnitId);
  void EndOfShow(std::uint64_t show);
  void Close();
  // Covers the attached game, or uncovers it (Runtime::SetCovered).
  void Cover(bool covered);
  bool NoFillWindowOpen() const;
  std::string PickNetwork(const UnitDemand& demand);
  ImpressionData MakeImpression(AdFormat format, const std::string& unit, const std::string& network,
                                const UnitDemand& demand);
  void RaiseFailed(AdFormat format, const std::string& unit, const std::string& error);
  void RaiseExpired(AdFormat format, const std::string& unit);

  engine::Runtime* runtime_ = nullptr;
  std::weak_ptr<int> attachment_;  // expires with the runtime's frame service
  engine::Subscription service_;  // sleeps until nextDue_
  engine::FrameServiceWake wake_;
  std::optional<AdDemand> demand_;
  std::string demandSource_;
  std::string demandError_;
  bool userCloses_ = false;

  State state_ = State::NotInitialised;
  SdkConfiguration configuration_;
  std::vector<std::string> knownUnits_;
  std::map<SlotKey, Slot> slots_;
  std::optional<OnScreen> onScreen_;
  std::uint64_t showSerial_ = 0;
  long long showCount_ = 0;
  bool consentDialogLoaded_ = false;
  bool consentDialogOpen_ = false;
  std::uint64_t impressionSerial_ = 0;

  struct Task {
    double due;
    std::uint64_t sequence;
    std::function<void()> run;
  };
  std::vector<Task> tasks_;
  // The earliest due time in tasks_: frames before it look at none of them.
  double nextDue_ = std::numeric_limits<double>::infinity();
  std::map<std::string, double> channelDue_;
  std::uint64_t nextSequence_ = 0;
  bool warnedDetached_ = false;
  // Draws for runs without a runtime; a runtime's own generator serves otherwise.
  engine::Random fallbackRandom_;
};

}  // namespace platform::mediation

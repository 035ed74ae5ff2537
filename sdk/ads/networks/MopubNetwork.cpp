/*
 * Connects the mediation SDK to the interstitial and rewarded waterfalls. Initialising reads the
 * ad units and, for interstitials, starts the SDK, after a consent dialog if one is due; the first
 * ad requests go out once the SDK reports that it has started. From then on SDK events drive the
 * state: a load sets the ready flag, a failure schedules a retry, and an expiry or a close
 * requests the next ad. Impression events are filtered and passed to the plugin.
 */
#include "sdk/ads/networks/MopubNetwork.h"

#include <algorithm>
#include <cctype>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "platform/mediation/MediationSdk.h"
#include "sdk/ads/KestruneLocator.h"
#include "sdk/config/KestruneIDChecker.h"

namespace Kestrune {
namespace {

using platform::mediation::MediationSdk;
using platform::mediation::SdkConfiguration;

MediationSdk& Sdk() { return MediationSdk::Instance(); }

double GameNow() {
  const engine::Runtime* runtime = engine::Runtime::CurrentOrNull();
  return runtime ? runtime->Now() : 0.0;
}

// How many impression records are remembered to drop repeats.
constexpr size_t kRecentImpressions = 32;

}  // namespace

void MopubNetwork::Log(const std::string& text) { engine::Log::Info(std::string(kName) + text); }

// ---- Contract

void MopubNetwork::OnInitInterstitial() {
  interstitialAdUnit = IDChecker::KestruneIDChecker::GetTokenByType(IDChecker::TokenType::Mopub_interstitial);
  isInterstitialEnabled = !interstitialAdUnit.empty();
  isInterstitialLoading = false;
  // The interstitial unit is the one the SDK is started with; initialising rewarded videos does
  // not start it.
  if (isInterstitialEnabled) Init(interstitialAdUnit);
}

// Only stores the callbacks and the ad unit. The unit has to be read before the SDK reports its
// start, because OnSdkInitialized registers rewarded adapters only when this has enabled them.
void MopubNetwork::OnInitRewarded(NetworkCallback complete, NetworkCallback close) {
  onComplete = std::move(complete);
  onClose = std::move(close);
  rewardedAdUnit = IDChecker::KestruneIDChecker::GetTokenByType(IDChecker::TokenType::Mopub_rewarded);
  isRewardedEnabled = !rewardedAdUnit.empty();
  isRewardedLoading = false;
}

// Requests no ad itself: it subscribes to the interstitial events, and the first request comes
// from OnSdkInitialized.
void MopubNetwork::OnBeginLoadInterstitial() {
  // Once: a second subscription would handle every event twice.
  if (interstitialHandlers_) return;
  interstitialHandlers_ = true;
  MediationSdk& sdk = Sdk();
  handlers_.push_back(sdk.InterstitialFailed.Subscribe(
      [this](const std::string& u, const std::string& e) { OnInterstitialFailed(u, e); }));
  handlers_.push_back(sdk.InterstitialLoaded.Subscribe([this](const std::string& u) { OnInterstitialLoaded(u); }));
  handlers_.push_back(sdk.InterstitialExpired.Subscribe([this](const std::string& u) { OnInterstitialExpired(u); }));
  handlers_.push_back(
      sdk.InterstitialDismissed.Subscribe([this](const std::string& u) { OnInterstitialDismissed(u); }));
}

void MopubNetwork::OnBeginLoadRewarded() {
  if (rewardedHandlers_) return;
  rewardedHandlers_ = true;
  MediationSdk& sdk = Sdk();
  handlers_.push_back(
      sdk.RewardedFailed.Subscribe([this](const std::string& u, const std::string& e) { OnRewardedFailed(u, e); }));
  handlers_.push_back(sdk.RewardedLoaded.Subscribe([this](const std::string& u) { OnRewardedLoaded(u); }));
  handlers_.push_back(sdk.RewardedExpired.Subscribe([this](const std::string& u) { OnRewardedExpired(u); }));
  handlers_.push_back(sdk.RewardedClosed.Subscribe([this](const std::string& u) { OnRewardedClosed(u); }));
  handlers_.push_back(sdk.RewardedReceivedReward.Subscribe(
      [this](const std::string& u, const std::string&, float) { OnRewardReceived(u); }));
}

bool MopubNetwork::IsInterstitialReady() {
  Log(" IsInterstitialReady");
  return isInterstitialLoaded && !interstitialOnScreen_;
}

// A show stays active after its close, since the reward may still follow, so a video is on screen
// only while active with its close undelivered. Once the close is delivered, a newly loaded video
// counts as ready.
bool MopubNetwork::IsRewardedReady() { return isRewardedLoaded && !(rewardedShow_.active && !rewardedShow_.closeDelivered); }

void MopubNetwork::ShowInterstitial() {
  Log(" interstitial show...");
  lastBannerShownType = "interstitial";
  // Marked only when the SDK accepts the show; after a refusal no dismissal is expected and the ad
  // stays ready.
  if (Sdk().ShowInterstitial(interstitialAdUnit)) interstitialOnScreen_ = true;
}

void MopubNetwork::ShowRewarded() {
  Log(" rewarded show...");
  lastBannerShownType = "rewarded";
  // A fresh record allows one reward and one close for this show; a refused show leaves the
  // previous record as it was.
  if (Sdk().ShowRewarded(rewardedAdUnit, std::string())) rewardedShow_ = RewardedShow{true, false, false};
}

NetworkStatus MopubNetwork::InterstitialStatus() {
  // Repeats the readiness test of IsInterstitialReady without its log line, so it can be polled
  // every frame.
  return {isInterstitialEnabled, isInterstitialLoaded && !interstitialOnScreen_, isInterstitialLoading,
          interstitialRetryAt_};
}

NetworkStatus MopubNetwork::RewardedStatus() {
  return {isRewardedEnabled, IsRewardedReady(), isRewardedLoading, rewardedRetryAt_,
          rewardedShow_.active && !rewardedShow_.closeDelivered};
}

// ---- SDK start

SdkConfiguration MopubNetwork::BuildConfiguration(const std::string& adUnitToInit) {
  const auto& privacy = KestruneLocator::userPrivacyData;
  // Consent alone is not enough. A kid with consent gets npa "1", no legitimate interest and no
  // Facebook entry; an adult who refused gets the same flags but keeps Facebook.
  const bool personalised = privacy.canShowPersonalizedAds && !privacy.isKid();
  SdkConfiguration config;
  config.adUnitId = adUnitToInit;
  config.mediatedNetworks.push_back({"AdMob", {{"npa", personalised ? "0" : "1"}}});
  for (const char* name : {"UnityAds", "AppLovin", "IronSource", "AdColony"}) config.mediatedNetworks.push_back({name, {}});
  if (!privacy.isKid()) config.mediatedNetworks.push_back({"Facebook", {}});
  config.allowLegitimateInterest = personalised;
  config.logLevel = platform::mediation::LogLevel::Info;
  return config;
}

void MopubNetwork::Init(const std::string& adUnitToInit) {
  if (isInited) return;
  const SdkConfiguration config = BuildConfiguration(adUnitToInit);
  MediationSdk& sdk = Sdk();
  engine::Log::Info(std::string("ShouldShowConsentDialog=") + (sdk.ShouldShowConsentDialog() ? "True" : "False"));
  if (!sdk.ShouldShowConsentDialog()) {
    InitMopub(config);
    return;
  }
  // The SDK starts only once the user has closed its dialog.
  pendingConfig_ = config;
  sdk.LoadConsentDialog();
  // A repeated Init has already replaced the pending configuration, and the dismissal handler
  // reads it only when it runs, so one subscription serves them all.
  if (consentHandlers_) return;
  consentHandlers_ = true;
  handlers_.push_back(sdk.ConsentDialogLoaded.Subscribe([] {
    engine::Log::Info("ShowConsentDialog");
    Sdk().ShowConsentDialog();
  }));
  handlers_.push_back(sdk.ConsentDialogDismissed.Subscribe([this] {
    if (pendingConfig_) InitMopub(*pendingConfig_);
  }));
}

void MopubNetwork::InitMopub(const SdkConfiguration& sdkConfig) {
  // This flag turns true only in OnSdkInitialized, not when the start is requested, so the handler
  // below needs its own guard against a second subscription.
  if (isInited) return;
  if (!initialisedHandler_) {
    initialisedHandler_ = true;
    // Subscribed before the SDK is started, so that a report raised during that call is not
    // missed.
    handlers_.push_back(Sdk().SdkInitialized.Subscribe([this](const std::string&) { OnSdkInitialized(); }));
  }
  Sdk().InitializeSdk(sdkConfig);
}

void MopubNetwork::OnSdkInitialized() {
  if (isInterstitialEnabled) Sdk().LoadInterstitialAdapters({interstitialAdUnit});
  if (isRewardedEnabled) Sdk().LoadRewardedAdapters({rewardedAdUnit});
  isInited = true;
  LoadInterstitial();
  LoadRewarded();
  SetEventsImpressionData();
}

// ---- Loading

void MopubNetwork::LoadInterstitial() {
  // One request at a time: the flag is cleared by the loaded or failed event, and calls made in
  // between do nothing.
  if (isInterstitialLoading) return;
  isInterstitialLoaded = false;
  // Set before the request, so an answer arriving during the call is not overwritten afterwards.
  isInterstitialLoading = true;
  Sdk().RequestInterstitial(interstitialAdUnit, std::string(), std::string());
  Log(" interstitial ads begin to load...");
}

void MopubNetwork::LoadRewarded() {
  if (isRewardedLoading) return;
  isRewardedLoaded = false;
  isRewardedLoading = true;
  Sdk().RequestRewarded(rewardedAdUnit, nullptr, std::string(), std::string(), 99999.0, 99999.0, std::string());
  Log(" rewarded ads begin to load...");
}

// Used for retries: an ad that arrived during the wait is kept, whereas LoadInterstitial would
// clear its ready flag and request another.
void MopubNetwork::LoadInterstitialIfNotLoaded() {
  if (!isInterstitialLoaded) LoadInterstitial();
}

void MopubNetwork::LoadRewardedIfNotLoaded() {
  if (!isRewardedLoaded) LoadRewarded();
}

// Runs the given load after the retry delay and publishes the due time for the status. If the
// delay were 10 s, failures at 100 and 104 would leave 114 published; the first retry, due at 110,
// leaves that time in place and the second clears it.
void MopubNetwork::ScheduleRetry(std::optional<double>& retryAt, void (MopubNetwork::*load)()) {
  const double due = GameNow() + kRetrySeconds;
  retryAt = due;
  KestruneLocator::getPlugin().ExecuteWithDelay(kRetrySeconds,
                                                [this, alive = std::weak_ptr<int>(alive_), &retryAt, due, load] {
                                                  // Comes before any use of this or retryAt, which is
                                                  // a reference into the adapter: both dangle once the
                                                  // adapter is gone.
                                                  if (alive.expired()) return;
                                                  if (retryAt && *retryAt <= due) retryAt.reset();
                                                  (this->*load)();
                                                });
}

// ---- SDK events

void MopubNetwork::OnInterstitialFailed(const std::string& unit, const std::string& error) {
  // The event reports failures with their ad unit, so those of other units are dropped here; the
  // other handlers filter in the same way.
  if (unit != interstitialAdUnit) return;
  isInterstitialLoading = false;
  ScheduleRetry(interstitialRetryAt_, &MopubNetwork::LoadInterstitialIfNotLoaded);
  Log(" interstitial ads failed to load... " + error);
}

void MopubNetwork::OnInterstitialLoaded(const std::string& unit) {
  if (unit != interstitialAdUnit) return;
  isInterstitialLoading = false;
  isInterstitialLoaded = true;
  Log(" interstitial ads loaded...");
}

void MopubNetwork::OnInterstitialExpired(const std::string& unit) {
  if (unit != interstitialAdUnit) return;
  // Calls the unconditional load, because the expired ad is still marked as loaded and the
  // IfNotLoaded form would skip it.
  LoadInterstitial();
}

void MopubNetwork::OnInterstitialDismissed(const std::string& unit) {
  if (unit != interstitialAdUnit) return;
  // One dismissal per show: a repeated or stray one would drop the next ad.
  if (!interstitialOnScreen_) return;
  // The state is settled and the next request made before the plugin is told, so game code
  // reacting to the event already sees this show as over.
  interstitialOnScreen_ = false;
  LoadInterstitial();
  KestruneLocator::getPlugin().CallOnInterstitialDismissedEvent();
}

void MopubNetwork::OnRewardedFailed(const std::string& unit, const std::string& error) {
  if (unit != rewardedAdUnit) return;
  isRewardedLoading = false;
  ScheduleRetry(rewardedRetryAt_, &MopubNetwork::LoadRewardedIfNotLoaded);
  Log(" rewarded ads failed to load... " + error);
}

void MopubNetwork::OnRewardedLoaded(const std::string& unit) {
  if (unit != rewardedAdUnit) return;
  isRewardedLoaded = true;
  isRewardedLoading = false;
  Log(" rewarded ads loaded...");
}

void MopubNetwork::OnRewardedExpired(const std::string& unit) {
  if (unit != rewardedAdUnit) return;
  LoadRewarded();
}

void MopubNetwork::OnRewardedClosed(const std::string& unit) {
  if (unit != rewardedAdUnit) return;
  // One close per show, also when the SDK repeats it.
  if (!rewardedShow_.active || rewardedShow_.closeDelivered) return;
  // Set before the callback, so a close repeated from inside it is dropped.
  rewardedShow_.closeDelivered = true;
  if (onClose) onClose();
  // Loading leaves the show record alone, so a reward arriving after this close is still
  // delivered, until the next accepted show replaces the record.
  LoadRewarded();
}

void MopubNetwork::OnRewardReceived(const std::string& unit) {
  if (unit != rewardedAdUnit) return;
  // One reward per show, also when it comes after the close.
  if (!rewardedShow_.active || rewardedShow_.rewardDelivered) return;
  rewardedShow_.rewardDelivered = true;
  Log(" rewarded shown...");
  // The waterfall's callback comes first and the plugin's own notice second; both are covered by
  // the one-reward check above.
  if (onComplete) onComplete();
  KestruneLocator::getPlugin().CallOnRewardReceived();
}

// ---- Impressions

void MopubNetwork::SetEventsImpressionData() {
  // The SDK may report its start more than once; a second subscription would handle each
  // impression twice.
  if (impressionHandler_) return;
  impressionHandler_ = true;
  handlers_.push_back(Sdk().ImpressionTracked.Subscribe(
      [this](const std::string& unit, const platform::mediation::ImpressionData& data) {
        SetImpressionData(unit, data);
      }));
}

// Tells whether this record came before, and remembers it if not. Records without JSON cannot be
// compared and count as new. The oldest is dropped beyond 32, so the 33rd distinct record pushes
// out the first, which would then pass as new.
bool MopubNetwork::SeenImpression(const std::string& json) {
  if (json.empty()) return false;
  if (std::find(recentImpressions_.begin(), recentImpressions_.end(), json) != recentImpressions_.end()) return true;
  recentImpressions_.push_back(json);
  if (recentImpressions_.size() > kRecentImpressions) recentImpressions_.pop_front();
  return false;
}

void MopubNetwork::SetImpressionData(const std::string& adUnitId, const platform::mediation::ImpressionData& data) {
  // Another app's impressions, or one the SDK sent twice, earn nothing here.
  if (adUnitId != interstitialAdUnit && adUnitId != rewardedAdUnit) return;
  if (SeenImpression(data.JsonRepresentation)) return;
  IKestrune& plugin = KestruneLocator::getPlugin();
  if (data.publisherRevenue) {
    // Above 0.2 a single impression is taken for a reporting error.
    const double revenue = *data.publisherRevenue > 0.2 ? 0.0002 : *data.publisherRevenue;
    // Lower-cased so that the search ignores case: "Rewarded Video" gives af_rewarded, while a
    // missing format or one without "reward" gives af_interstitial. The plugin still receives the
    // format as the SDK spelled it.
    std::string format = data.adUnitFormat.value_or("");
    std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool rewarded = data.adUnitFormat && format.find("reward") != std::string::npos;
    plugin.CallOnImpressionDataUpdate(data.adUnitFormat.value_or(""), data.networkName, revenue, data.currency,
                                      rewarded ? "af_rewarded" : "af_interstitial", data.JsonRepresentation);
  } else if (!lastBannerShownType.empty()) {
    // Without a revenue figure the impression is credited to the kind of ad last asked to show, at
    // zero revenue: after a rewarded show the event is af_rewarded. Before any show there is no
    // kind to name, and nothing is reported.
    plugin.CallOnImpressionDataUpdate(lastBannerShownType, "unknown", 0.0, "USD", "af_" + lastBannerShownType, "");
  }
}

}  // namespace Kestrune

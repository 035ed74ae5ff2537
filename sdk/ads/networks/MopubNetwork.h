#pragma once
// The adapter over the ad-mediation SDK, for interstitials and rewarded
// videos. It takes its two ad unit ids from the token store, initialises the
// SDK once (after the SDK's own consent dialog when it wants one), keeps one
// ad of each kind loaded (reloading after every dismissal, close or expiry,
// retrying a failed load 30 s later), hands rewards and closes to the
// rewarded wrapper and the plugin, and reports every impression's revenue to
// the plugin. Main thread only.
//
// Events are taken as they come: one reward and one close per rewarded show,
// one dismissal per interstitial show, whatever the SDK repeats; events for
// other ad units are ignored; an ad on screen is not ready to be shown again.
//
// Index: contract; SDK start; loading; SDK events; impressions; state.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Subscription.h"
#include "platform/mediation/MediationTypes.h"
#include "sdk/ads/networks/NetworkSingleton.h"

namespace Kestrune {

class MopubNetwork : public NetworkSingletonWithImpressionLevel, public INetworkInterstitial, public INetworkRewarded {
 public:
  static constexpr const char* kName = "MopubNetwork";
  static constexpr float kRetrySeconds = 30.0f;

  // ---- Contract
  void OnInitInterstitial() override;
  // Subscribes the interstitial handlers to the SDK's events (once).
  void OnBeginLoadInterstitial() override;
  // Logs "MopubNetwork IsInterstitialReady" on every call.
  bool IsInterstitialReady() override;
  void ShowInterstitial() override;
  bool IsInterstitialEnabled() override { return isInterstitialEnabled; }

  void OnInitRewarded(NetworkCallback onComplete, NetworkCallback onClose) override;
  void OnBeginLoadRewarded() override;
  bool IsRewardedReady() override;
  void ShowRewarded() override;
  bool IsRewardedEnabled() override { return isRewardedEnabled; }

  NetworkStatus InterstitialStatus() override;
  NetworkStatus RewardedStatus() override;

  // ---- SDK start
  void Init(const std::string& adUnitToInit);
  void InitMopub(const platform::mediation::SdkConfiguration& sdkConfig);
  // The configuration Init builds from the user's privacy answers.
  static platform::mediation::SdkConfiguration BuildConfiguration(const std::string& adUnitToInit);

  // ---- Loading
  void LoadInterstitial();
  void LoadInterstitialIfNotLoaded();
  void LoadRewarded();
  void LoadRewardedIfNotLoaded();

  // ---- Impressions
  void SetEventsImpressionData();
  void SetImpressionData(const std::string& adUnitId, const platform::mediation::ImpressionData& impressionData);

  // ---- State
  bool isInterstitialEnabled = false;
  bool isRewardedEnabled = false;
  bool isInterstitialLoaded = false;
  bool isRewardedLoaded = false;
  NetworkCallback onComplete;
  NetworkCallback onClose;
  std::string interstitialAdUnit;
  std::string rewardedAdUnit;
  bool isInterstitialLoading = false;
  bool isRewardedLoading = false;
  bool isInited = false;
  std::string lastBannerShownType;

 private:
  // What the SDK has said about the last rewarded show.
  struct RewardedShow {
    bool active = false;
    bool rewardDelivered = false;
    bool closeDelivered = false;
  };

  static void Log(const std::string& text);
  void OnSdkInitialized();
  void OnInterstitialFailed(const std::string& unit, const std::string& error);
  void OnInterstitialLoaded(const std::string& unit);
  void OnInterstitialExpired(const std::string& unit);
  void OnInterstitialDismissed(const std::string& unit);
  void OnRewardedFailed(const std::string& unit, const std::string& error);
  void OnRewardedLoaded(const std::string& unit);
  void OnRewardedExpired(const std::string& unit);
  void OnRewardedClosed(const std::string& unit);
  void OnRewardReceived(const std::string& unit);
  void ScheduleRetry(std::optional<double>& retryAt, void (MopubNetwork::*load)());
  bool SeenImpression(const std::string& json);

  // Its subscriptions to the SDK's events, held as long as this adapter.
  std::vector<engine::Subscription> handlers_;
  // Expires with this adapter, for the retries it schedules.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool consentHandlers_ = false;
  bool initialisedHandler_ = false;
  bool interstitialHandlers_ = false;
  bool rewardedHandlers_ = false;
  bool impressionHandler_ = false;
  std::optional<platform::mediation::SdkConfiguration> pendingConfig_;
  bool interstitialOnScreen_ = false;
  RewardedShow rewardedShow_;
  std::optional<double> interstitialRetryAt_;
  std::optional<double> rewardedRetryAt_;
  std::deque<std::string> recentImpressions_;
};

}  // namespace Kestrune

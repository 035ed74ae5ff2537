#pragma once
// The SDK's plugin: implements the plugin contract and runs the SDK's
// start-up from the start-up scene.
//
// Start-up: when created it loads the privacy answers, becomes the one plugin
// of the process (a later one destroys its own object), survives scene loads
// and runs the consent step. When consent is known it attaches KestruneAds,
// queues the ad networks that have tokens, creates the ads manager, queues
// the analytics networks consent allows, has the analytics manager start
// them, and loads the next scene. Then it forwards the contract's calls and
// drives the ads manager once a frame. Main thread only.
//
// Index: events and scene fields; contract; consent step; start-up.
#include <memory>
#include <optional>
#include <string>

#include "engine/Component.h"
#include "engine/Event.h"
#include "engine/NativeBridge.h"
#include "engine/Ref.h"
#include "sdk/ads/AbstractAdsManager.h"
#include "sdk/ads/PluginEvents.h"
#include "sdk/analytics/IAnalyticsManager.h"

namespace platform::mediation {
class MediationManager;
}

namespace Kestrune {

class KestruneAds;

class KestrunePlugin : public engine::Component, public PluginEvents {
 public:
  static constexpr const char* kContestDialogClass = "com.kestrune.consent.gdpr.ContestDialog";
  static constexpr const char* kPolicyAnswerMethod = "OnPolicyCheckerClosed";

  // ---- Events and scene fields (the contract's four events are in
  // PluginEvents; OnAgeDialogInGameClose is never raised)
  engine::Event<> OnRewardReceived;
  // Found in the loaded scenes at start-up when the scene does not set it.
  engine::Ref<platform::mediation::MediationManager> mediationManager;
  float InterstitialMinimalDelay = 30.0f;
  int NativeMinimalShowRate = 20;
  // Raised when the consent step has finished.
  engine::Event<> OnGdprDialogClosed;
  // Raised once a frame after the ads manager's update.
  engine::Event<> OnUpdateEvent;

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

  // The live plugin of the process, if any.
  static KestrunePlugin* Instance();
  // True once the start-up has created the managers.
  bool Inited() const { return _inited; }
  KestruneSDK::AbstractAdsManager* AdsManager() const { return _adsManager.get(); }
  IAnalyticsManager* AnalyticsManager() const { return _analyticsManager; }

  // ---- The contract
  engine::Object* GetSceneObject() override;

  bool IsInterstitialLoaded() const override;
  bool IsRewardedVideoLoaded() const override;
  bool IsRewardedVideoShowing() const override;
  bool isNewAppsFlyerUser() const override;
  void isNewAppsFlyerUser(bool value) override;

  void DisableAds() override;
  void SetOptOut(bool allowCollectData) override;
  void SetUserNew(bool isNewUser, bool allowPersonalized) override;
  void ShowInterstitial() override;
  void ShowRewardedVideoAd(Action onWatchCompleted, Action onClose) override;
  Action ShowNativeOn(engine::UIImage*, engine::UIText*) override { return {}; }
  void ExecuteWithDelay(float delaySeconds, Action callback) override;
  void SetUserProperties(const Map& properties) override;
  void SetUserProperties(const Pairs& properties) override;
  void SetCustomerUserID(const std::string& id, AnalyticsNetwork network) override;

  // Pairs become a table first; a list without targets goes to Amplitude; a
  // table always goes on as forced, texts as they came.
  void SendAnalyticsEvent(const AnalyticsEvent& event) override;

  void ImpressionLevelTrackPurchase(const std::string&, const std::string&, double, const std::string&,
                                    const std::string&) override {}
  void CallOnImpressionDataUpdate(const std::string& adUnitFormat, const std::string& networkName, double revenue,
                                  const std::string& currency, const std::string& title,
                                  const std::string& impressionJson) override;
  std::string GetUserIds() override;
  std::string GetReferrer() override;
  void CallOnRewardReceived() override;
  void CallOnInterstitialDismissedEvent() override;
  void CallOnAgeDialogClose() override;

  // Applies the consent dialog's answer (delivered as a message to the
  // plugin object) and ends the consent step.
  void OnPolicyCheckerClosed(const std::string& message);


 private:
  // Back to a fresh process; only the SDK's process state calls it.
  friend class SdkProcess;
  static void ClearProcessState();
  // ---- Consent step
  void ShowNativeAgeDialog(bool forseAskAge);
  void TryShowPolicyDialog(bool forceAskAge);
  void ShowDialog(bool forceAsk, bool askAge, const std::function<void(bool)>& onClose);
  bool savedNeedGdprRequest() const;
  void savedNeedGdprRequest(bool value);

  // ---- Start-up
  void PreInit();
  void InitEvents();
  void ClearEvents();
  void LoadNextScene();
  void LoadSceneOnInited();
  void Init(const std::function<void()>& onInited);
  void InitAfterQueueLoaded();
  void InitMediationManager();
  void InitAdsQueues();
  void InitAnalytics();
  void initAnalyticsQueue();
  void AnalyticsNewUser(bool isNewUser, bool allowPersonalized);
  void TraceReady() const;

  // The plugin's own state keeps the names its contract gives it (leading
  // underscore; the consent class without one); the subscriptions follow them.
  engine::Ref<KestruneAds> _kestruneAds;
  bool _inited = false;
  bool _preInited = false;
  static engine::Ref<KestrunePlugin> _instance;
  IAnalyticsManager* _analyticsManager = nullptr;
  std::unique_ptr<KestruneSDK::AbstractAdsManager> _adsManager;
  std::optional<engine::JavaClass> contestDialogClass;
  engine::Subscription _loadNextScene;
  engine::Subscription _newUserAnalytics;
};

}  // namespace Kestrune

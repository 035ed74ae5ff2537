/*
 * Builds one interstitial and one rewarded wrapper from network queues, starts loading both at
 * once, and passes the plugin's queries and show calls on to them. A null wrapper means that
 * format is absent, so the queries answer false and the show calls return quietly. Interstitials
 * are also held back by a least time since the last one, measured in game time.
 */
#include "sdk/ads/AdsManager.h"

#include <stdexcept>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "sdk/ads/KestruneAds.h"
#include "sdk/ads/KestrunePlugin.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/ads/networks/KestruneBannerWrapper.h"
#include "sdk/ads/networks/KestruneInterstitialWrapper.h"
#include "sdk/ads/networks/KestruneNativeWrapper.h"
#include "sdk/ads/networks/KestruneRewardedWrapper.h"

namespace Kestrune {
namespace {

// The queue is copied, and a type without one gives an empty list, so the wrappers can be built
// either way.
std::vector<AdNetwork> SettingsQueue(SettingsSDK::AdTypes type) {
  const auto* queue = SettingsSDK::GetAdsNetworksQueue(type);
  return queue ? *queue : std::vector<AdNetwork>{};
}

// Without a runtime the clock reads 0, which CheckInterstitialDelay treats as no interstitial
// shown yet.
float GameNow() {
  const engine::Runtime* runtime = engine::Runtime::CurrentOrNull();
  return runtime ? static_cast<float>(runtime->time().time) : 0.0f;
}

}  // namespace

AdsManager::AdsManager() : AdsManager(5.0f, 20) {}

AdsManager::AdsManager(float InterstitialMinimalDelay, int NativeMinimalShowRate)
    : AdsManager(InterstitialMinimalDelay, NativeMinimalShowRate, SettingsQueue(SettingsSDK::AdTypes::Interstitial),
                 SettingsQueue(SettingsSDK::AdTypes::Rewarded)) {}

AdsManager::AdsManager(float InterstitialMinimalDelay, int NativeMinimalShowRate,
                       const std::vector<AdNetwork>& interstitialQueue, const std::vector<AdNetwork>& rewardedQueue)
    : _interstitialMinimalDelay(InterstitialMinimalDelay), _nativeMinimalShowRate(NativeMinimalShowRate) {
  initKestruneAds();
  BuildWrappers(interstitialQueue, rewardedQueue);
}

// Defined here because the header only forward-declares the wrappers, and unique_ptr needs their
// complete types to delete them. The banner and native includes are needed for the same reason.
AdsManager::~AdsManager() = default;

void AdsManager::initKestruneAds() {
  engine::Runtime* runtime = engine::Runtime::CurrentOrNull();
  KestrunePlugin* plugin = runtime ? runtime->FindFirstActive<KestrunePlugin>() : nullptr;
  // Without a plugin _kestruneAds stays empty, yet the constructor still goes on to build the
  // wrappers.
  ENGINE_FAIL_IF(!plugin, Warning, "AdsManager: no KestrunePlugin in the scenes; the native SDK has no component");
  engine::Object& object = plugin->gameObject();
  KestruneAds* ads = object.GetComponent<KestruneAds>();
  // An existing component is reused, so making another manager on the same plugin object does not
  // add a second one.
  _kestruneAds = ads ? ads : &object.AddComponent<KestruneAds>();
}

void AdsManager::BuildWrappers(const std::vector<AdNetwork>& interstitialQueue,
                               const std::vector<AdNetwork>& rewardedQueue) {
  // Each new wrapper is made before the assignment destroys the old one, so on a rebuild both
  // exist for a moment.
  _interstitial = std::make_unique<KestruneInterstitialWrapper>(interstitialQueue);
  _interstitial->Load();
  _rewarded = std::make_unique<KestruneRewardedWrapper>(rewardedQueue);
  _rewarded->Load();
}

void AdsManager::SetValues(float InterstitialMinimalDelay, int NativeMinimalShowRate) {
  _interstitialMinimalDelay = InterstitialMinimalDelay;
  _nativeMinimalShowRate = NativeMinimalShowRate;
  // The last shown time is kept, so a rebuild does not cut short the wait between interstitials.
  BuildWrappers(SettingsQueue(SettingsSDK::AdTypes::Interstitial), SettingsQueue(SettingsSDK::AdTypes::Rewarded));
}

bool AdsManager::IsInterstitialLoadedMethod() { return _interstitial && _interstitial->IsLoaded(); }
bool AdsManager::IsRewardedVideoLoadedMethod() { return _rewarded && _rewarded->IsLoaded(); }
bool AdsManager::IsRewardedVideoShowingMethod() { return _rewarded && _rewarded->IsShowing(); }

void AdsManager::DisableInterstitialAds() { _interstitial.reset(); }

bool AdsManager::CheckInterstitialDelay() const {
  const float last = _lastTimeInterstitialShown;
  // A last time under 0.5 counts as never shown, since the field starts at 0. Otherwise the wait
  // must be exceeded: with a delay of 5 and an ad at 12, time 17 gives 12 < 12 and refuses, while
  // 17.5 gives 12 < 12.5 and allows.
  return last < 0.5f || last < GameNow() - _interstitialMinimalDelay;
}

void AdsManager::SetInterstitialShownTime() { _lastTimeInterstitialShown = GameNow(); }

void AdsManager::ShowInterstitial() {
  if (!CheckInterstitialDelay() || !_interstitial || !_interstitial->IsLoaded()) return;
  _interstitial->Show();
  SetInterstitialShownTime();
}

void AdsManager::ShowRewarded(Callback onComplete, Callback onClose) {
  if (!_rewarded) return;
  if (_rewarded->IsLoaded()) {
    _rewarded->Show(std::move(onComplete), std::move(onClose));
  } else if (_rewarded->AdOnScreen()) {
    // Only this case is logged; with no video loaded and none on screen, the call returns
    // silently.
    engine::Log::Info("Rewarded video not shown: the last one is still on screen");
  }
}

void AdsManager::ShowBanner() { throw std::logic_error("The method or operation is not implemented."); }
void AdsManager::HideBanner() { throw std::logic_error("The method or operation is not implemented."); }

void AdsManager::OnUpdate() {
  if (_rewarded) _rewarded->OnUpdate();
}

}  // namespace Kestrune

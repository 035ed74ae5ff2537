#pragma once
// The ads manager's contract, as the plugin drives it. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>

namespace KestruneSDK {

enum class AdsState : std::int32_t { None = 0, Inited = 1, Initializing = 2, Failed = 3, Loading = 4, Ready = 5, Expired = 6 };

class AbstractAdsManager {
 public:
  using Callback = std::function<void()>;
  virtual ~AbstractAdsManager() = default;

  AdsState adsState = AdsState::None;
  // Declared flags; managers answer through the operations instead.
  bool IsInterstitialLoaded = false;
  bool IsRewardedVideoLoaded = false;
  bool IsRewardedVideoShowing = false;

  virtual void SetValues(float InterstitialMinimalDelay, int NativeMinimalShowRate) = 0;
  virtual bool IsInterstitialLoadedMethod() = 0;
  virtual bool IsRewardedVideoLoadedMethod() = 0;
  virtual bool IsRewardedVideoShowingMethod() = 0;
  virtual void DisableInterstitialAds() = 0;
  virtual void ShowInterstitial() = 0;
  virtual void ShowRewarded(Callback onComplete, Callback onClose) = 0;
  virtual void ShowBanner() = 0;
  virtual void HideBanner() = 0;
  virtual void OnUpdate() = 0;
};

// The manager the start-up creates (an AdsManager), with its minimal delay
// between interstitials (seconds) and between native-ad refreshes (seconds).
std::unique_ptr<AbstractAdsManager> CreateAdsManager(float interstitialMinimalDelay, int nativeMinimalShowRate);

}  // namespace KestruneSDK

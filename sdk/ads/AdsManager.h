#pragma once
// The ads manager the plugin creates and drives: an interstitial waterfall
// with a least time between two interstitials, and a rewarded waterfall,
// both built from the SDK settings' network queues. Banners are not
// implemented; native ads are answered by the plugin itself.
// Main thread only.
#include <memory>
#include <vector>

#include "engine/Ref.h"
#include "sdk/ads/AbstractAdsManager.h"
#include "sdk/ads/KestruneAds.h"
#include "sdk/common/Networks.h"

namespace Kestrune {

class KestruneBannerWrapper;
class KestruneInterstitialWrapper;
class KestruneNativeWrapper;
class KestruneRewardedWrapper;

class AdsManager : public KestruneSDK::AbstractAdsManager {
 public:
  // 5 s and 20, over the SDK settings' queues.
  AdsManager();
  AdsManager(float InterstitialMinimalDelay, int NativeMinimalShowRate);
  AdsManager(float InterstitialMinimalDelay, int NativeMinimalShowRate, const std::vector<AdNetwork>& interstitialQueue,
             const std::vector<AdNetwork>& rewardedQueue);
  ~AdsManager() override;

  // Stores both and rebuilds both wrappers from the settings' current queues.
  void SetValues(float InterstitialMinimalDelay, int NativeMinimalShowRate) override;
  bool IsInterstitialLoadedMethod() override;
  bool IsRewardedVideoLoadedMethod() override;
  bool IsRewardedVideoShowingMethod() override;
  // Final: interstitials are never loaded or shown again.
  void DisableInterstitialAds() override;
  // Shows when the least time has passed and an interstitial is loaded.
  void ShowInterstitial() override;
  // Shows when a video is loaded; otherwise neither callback is ever called.
  void ShowRewarded(Callback onComplete, Callback onClose) override;
  // Not implemented: throw std::logic_error.
  void ShowBanner() override;
  void HideBanner() override;
  void OnUpdate() override;

  bool CheckInterstitialDelay() const;
  void SetInterstitialShownTime();

  float lastTimeInterstitialShown() const { return _lastTimeInterstitialShown; }
  float InterstitialMinimalDelay() const { return _interstitialMinimalDelay; }
  int NativeMinimalShowRate() const { return _nativeMinimalShowRate; }
  // The wrappers, for the ad inspector; nullptr when absent.
  KestruneInterstitialWrapper* interstitial() const { return _interstitial.get(); }
  KestruneRewardedWrapper* rewarded() const { return _rewarded.get(); }
  KestruneAds* kestruneAds() const { return _kestruneAds.Get(); }

 private:
  void initKestruneAds();
  void BuildWrappers(const std::vector<AdNetwork>& interstitialQueue, const std::vector<AdNetwork>& rewardedQueue);

  float _lastTimeInterstitialShown = 0;
  float _interstitialMinimalDelay;
  int _nativeMinimalShowRate;
  std::unique_ptr<KestruneInterstitialWrapper> _interstitial;
  std::unique_ptr<KestruneRewardedWrapper> _rewarded;
  std::unique_ptr<KestruneBannerWrapper> _banner;  // never assigned
  std::unique_ptr<KestruneNativeWrapper> _native;  // never assigned
  engine::Ref<KestruneAds> _kestruneAds;
};

}  // namespace Kestrune

#pragma once
// The entry for the publisher's own native SDK in interstitial waterfalls.
// It never shows an ad: its first load after being taken into a waterfall
// initialises the native SDK through the KestruneAds component, with the
// user's personalised-ads consent. Main thread only.
#include "engine/Ref.h"
#include "sdk/ads/networks/NetworkSingleton.h"

namespace Kestrune {

class KestruneAds;

class KestruneNetwork : public NetworkSingleton, public INetworkInterstitial {
 public:
  void OnInitInterstitial() override { isInterstitialEnabled = true; }
  void OnBeginLoadInterstitial() override;
  bool IsInterstitialReady() override { return false; }
  void ShowInterstitial() override {}
  bool IsInterstitialEnabled() override { return isInterstitialEnabled; }

  bool isInterstitialEnabled = false;
  // The native-bridge component it initialised; looked up again once destroyed.
  engine::Ref<KestruneAds> kestruneInterstitial;

 private:
  void CacheAdObject();
};

}  // namespace Kestrune

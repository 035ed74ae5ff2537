#pragma once
// The do-nothing adapter: every capability, with empty answers. Never
// enabled, ready, supported or loaded; callbacks given to it are not kept.
#include "sdk/ads/networks/NetworkSingleton.h"

namespace Kestrune {

class DummyNetwork : public NetworkSingleton,
                     public INetworkInterstitial,
                     public INetworkRewarded,
                     public INetworkNative {
 public:
  void OnInitInterstitial() override {}
  void OnBeginLoadInterstitial() override {}
  bool IsInterstitialReady() override { return false; }
  void ShowInterstitial() override {}
  bool IsInterstitialEnabled() override { return false; }

  void OnInitRewarded(NetworkCallback, NetworkCallback) override {}
  void OnBeginLoadRewarded() override {}
  bool IsRewardedReady() override { return false; }
  void ShowRewarded() override {}
  bool IsRewardedEnabled() override { return false; }

  void OnInitNative() override {}
  void LoadNative() override {}
  bool IsSupported() override { return false; }
  void OnUpdateNative() override {}
  bool IsNativeLoaded() override { return false; }
  NetworkCallback ShowNative(engine::UIImage*, engine::UIText*) override { return {}; }
};

}  // namespace Kestrune

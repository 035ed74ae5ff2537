#pragma once
// The SDK's built-in choice of networks and the queues of networks in use in
// this run. The defaults are fixed on first use; the queues start empty and
// only grow during the start-up. Main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/common/Networks.h"

namespace Kestrune {

class SettingsSDK {
 public:
  SettingsSDK() = delete;

  enum class AdTypes : std::int32_t { Interstitial = 0, Rewarded = 1, Banner = 2 };
  enum class Platforms : std::int32_t { GooglePlayFree = 0, GooglePlayPaid = 1, Amazon = 2, AppStore = 3 };
  enum class StoreTypes : std::int32_t { None = 0, GooglePlay = 1, Amazon = 2, SamsungStore = 3, AppStore = 4 };

  // The network choice of one store platform.
  struct PreferencesPlatform {
    std::vector<AdNetwork> interstitialNetworksQueue;
    std::vector<AdNetwork> rewardedNetworksQueue;
    std::vector<AdNetwork> bannerNetworksQueue;
    std::vector<AnalyticsNetwork> analyticsNetworksQueue;
  };
  // The free store edition's choice; nothing reads it.
  static const PreferencesPlatform PreferenceGpFree;

  static const std::string PATH_ID_SETTINGS_ASSET;

  // The live queue of that type; nullptr for a value outside the three types.
  static std::vector<AdNetwork>* GetAdsNetworksQueue(AdTypes type);
  // Appends unless already queued; a value outside the three types does nothing.
  static void AddToAdsNetworkQueue(AdTypes type, AdNetwork network);
  static void AddToAdsNetworkQueue(AdTypes type, const std::vector<AdNetwork>& networks);

  static std::vector<AnalyticsNetwork>& GetAnalyticsNetworksQueue();
  static std::vector<AnalyticsNetwork>& GetAnalyticsDelayedNetworksQueue();
  // Both append without looking for an earlier entry.
  static void AddToAnalyticsNetworkQueue(AnalyticsNetwork network);
  static void AddToDelayedAnalyticsNetworkQueue(AnalyticsNetwork network);

  // The defaults; nullptr when the list is absent.
  static const std::vector<AnalyticsNetwork>* GetAnalyticsToInitList();
  static const std::vector<AdNetwork>* GetInterstitialToInitList();
  static const std::vector<AdNetwork>* GetRewardedToInitList();
  static const std::vector<AdNetwork>* GetBannerToInitList();

  // The "application identifier" of the "SdkSettings" asset as written;
  // empty when the asset or the text is missing.
  static std::string ApplicationIdentifier();
  // The privacy-policy document for this application, chosen by its
  // identifier from the "SdkSettings" asset.
  static std::string GetPolicyUrl();

 private:
  // Back to a fresh process; only the SDK's process state calls it.
  friend class SdkProcess;
  static void ClearProcessState();
  friend class SettingsSDKTestAccess;
  static void RemoveFromAnalyticsNetworkQueue(AnalyticsNetwork network);
  static void RemoveFromDelayedAnalyticsNetworkQueue(AnalyticsNetwork network);

  struct State;
  static State& state();
};

}  // namespace Kestrune

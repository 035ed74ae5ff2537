/*
 * Finds an adapter's contract by casting the adapter itself at run time. The default status
 * methods read through the same lookup, so they answer for a missing capability too.
 */
#include "sdk/ads/networks/NetworkSingleton.h"

#include "sdk/ads/networks/NetworksFactory.h"

namespace Kestrune {

INetworkInterstitial& NetworkSingleton::GetInterstitial() {
  if (auto* own = dynamic_cast<INetworkInterstitial*>(this)) return *own;
  // The do-nothing adapter must implement the contract itself, or this call would recurse without
  // end.
  return NetworksFactory::GetDummy().GetInterstitial();
}

INetworkRewarded& NetworkSingleton::GetRewarded() {
  if (auto* own = dynamic_cast<INetworkRewarded*>(this)) return *own;
  return NetworksFactory::GetDummy().GetRewarded();
}

INetworkNative& NetworkSingleton::GetNative() {
  if (auto* own = dynamic_cast<INetworkNative*>(this)) return *own;
  return NetworksFactory::GetDummy().GetNative();
}

// An adapter whose readiness check logs, as MopubNetwork's does, must override this.
NetworkStatus NetworkSingleton::InterstitialStatus() {
  INetworkInterstitial& c = GetInterstitial();
  return {c.IsInterstitialEnabled(), c.IsInterstitialReady(), false, std::nullopt};
}

NetworkStatus NetworkSingleton::RewardedStatus() {
  INetworkRewarded& c = GetRewarded();
  return {c.IsRewardedEnabled(), c.IsRewardedReady(), false, std::nullopt};
}

}  // namespace Kestrune

/*
 * Runs an interstitial waterfall over network adapters. Construction initialises the adapters,
 * Load starts loading on each, and Show goes through the queue until one adapter shows its ad. The
 * loaded checks read the settings' queue at call time, while Show walks the queue given at
 * construction.
 */
#include "sdk/ads/networks/KestruneInterstitialWrapper.h"

#include "engine/Log.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/ads/networks/NetworkSingleton.h"

namespace Kestrune {

KestruneInterstitialWrapper::KestruneInterstitialWrapper(const std::vector<AdNetwork>& networksQueue)
    : networkWrappers_(BuildWrappers(networksQueue,
                                     [](NetworkSingleton& adapter) { adapter.GetInterstitial().OnInitInterstitial(); })),
      networksQueue_(networksQueue) {}

namespace {

// Whether ready(adapter) holds for some network of the current interstitial queue.
template <class Ready>
bool AnyOfQueue(Ready&& ready) {
  // Fetched anew on each call, so a changed settings queue counts without rebuilding the wrapper.
  // A null queue means nothing is loaded.
  const auto* queue = SettingsSDK::GetAdsNetworksQueue(SettingsSDK::AdTypes::Interstitial);
  if (!queue) return false;
  for (AdNetwork network : *queue) {
    if (ready(NetworksFactory::GetWrapperFor(network))) return true;
  }
  return false;
}

}  // namespace

bool KestruneInterstitialWrapper::IsLoaded() const {
  return AnyOfQueue([](NetworkSingleton& adapter) { return adapter.GetInterstitial().IsInterstitialReady(); });
}

bool KestruneInterstitialWrapper::IsLoadedQuietly() const {
  return AnyOfQueue([](NetworkSingleton& adapter) { return adapter.InterstitialStatus().ready; });
}

void KestruneInterstitialWrapper::Load() {
  for (const auto& [network, adapter] : networkWrappers_) adapter->GetInterstitial().OnBeginLoadInterstitial();
}

void KestruneInterstitialWrapper::Show() {
  if (!IsLoaded()) return;
  // Queue order is the priority: with the second and third networks ready, the second shows and
  // the third is not asked.
  for (AdNetwork network : networksQueue_) {
    if (TryShowNetwork(network)) return;
  }
}

bool KestruneInterstitialWrapper::TryShowNetwork(AdNetwork network) {
  NetworkSingleton* adapter = FindWrapper(networkWrappers_, network);
  if (!adapter || !adapter->GetInterstitial().IsInterstitialReady()) return false;
  engine::Log::Info("Show " + ToString(network) + " interstitial");
  adapter->GetInterstitial().ShowInterstitial();
  return true;
}

}  // namespace Kestrune

#pragma once
// The interstitial waterfall: the first network in queue order with an ad
// ready shows it. Main thread only.
#include <vector>

#include "sdk/ads/networks/NetworkWaterfall.h"

namespace Kestrune {

class KestruneInterstitialWrapper {
 public:
  // Takes each distinct network into the waterfall once; the queue keeps its
  // duplicates and order.
  explicit KestruneInterstitialWrapper(const std::vector<AdNetwork>& networksQueue);

  // Some network of the SDK settings' current interstitial queue has an ad ready.
  bool IsLoaded() const;
  // The same read from the adapters' state, without the line each question
  // to an adapter writes: for overlays that look every frame.
  bool IsLoadedQuietly() const;
  void Load();
  void Show();

  const NetworkWrappers& networkWrappers() const { return networkWrappers_; }
  const std::vector<AdNetwork>& networksQueue() const { return networksQueue_; }

 private:
  bool TryShowNetwork(AdNetwork network);

  NetworkWrappers networkWrappers_;
  std::vector<AdNetwork> networksQueue_;
};

}  // namespace Kestrune

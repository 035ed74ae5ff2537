#pragma once
// What the waterfall wrappers share: one adapter per distinct network of a
// queue, in the order the networks first appear.
#include <utility>
#include <vector>

#include "sdk/common/Networks.h"

namespace Kestrune {

class NetworkSingleton;

using NetworkWrappers = std::vector<std::pair<AdNetwork, NetworkSingleton*>>;

// The adapter of network in wrappers, or nullptr.
NetworkSingleton* FindWrapper(const NetworkWrappers& wrappers, AdNetwork network);
// Takes each distinct network's adapter from the factory, first appearance
// first, and hands it to taken (to initialise it) before adding it.
template <class F>
NetworkWrappers BuildWrappers(const std::vector<AdNetwork>& queue, F&& taken);

}  // namespace Kestrune

#include "sdk/ads/networks/NetworksFactory.h"

namespace Kestrune {

template <class F>
NetworkWrappers BuildWrappers(const std::vector<AdNetwork>& queue, F&& taken) {
  NetworkWrappers wrappers;
  for (AdNetwork network : queue) {
    if (FindWrapper(wrappers, network)) continue;
    NetworkSingleton& adapter = NetworksFactory::GetWrapperFor(network);
    taken(adapter);
    wrappers.emplace_back(network, &adapter);
  }
  return wrappers;
}

}  // namespace Kestrune

/*
 * Linear search; BuildWrappers reads nullptr as a network it has yet to add.
 */
#include "sdk/ads/networks/NetworkWaterfall.h"

namespace Kestrune {

NetworkSingleton* FindWrapper(const NetworkWrappers& wrappers, AdNetwork network) {
  for (const auto& [key, adapter] : wrappers) {
    if (key == network) return adapter;
  }
  return nullptr;
}

}  // namespace Kestrune

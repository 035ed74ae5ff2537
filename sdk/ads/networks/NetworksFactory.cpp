/*
 * Maps network values to adapters held in one function-local static, each slot filled by the first
 * request for it.
 */
#include "sdk/ads/networks/NetworksFactory.h"

#include "sdk/ads/networks/DummyNetwork.h"
#include "sdk/ads/networks/KestruneNetwork.h"
#include "sdk/ads/networks/MopubNetwork.h"
#include "sdk/common/MadeOnFirstUse.h"

namespace Kestrune {
namespace {

// Empty at start, filled on first request.
auto& slots() {
  static struct {
    MadeOnFirstUse<DummyNetwork> instanceDummyNetwork;
    MadeOnFirstUse<KestruneNetwork> instanceKestruneAds;
    MadeOnFirstUse<MopubNetwork> instanceMopubNetwork;
  } made;
  return made;
}

}  // namespace

NetworkSingleton& NetworksFactory::GetWrapperFor(AdNetwork network) {
  switch (network) {
    case AdNetwork::Mopub: return *slots().instanceMopubNetwork.Get();
    case AdNetwork::KestruneAds: return *slots().instanceKestruneAds.Get();
    // A new AdNetwork value gets the do-nothing adapter until it has a slot and a case here.
    default: return GetDummy();
  }
}

NetworkSingleton& NetworksFactory::GetDummy() { return *slots().instanceDummyNetwork.Get(); }

// Wrappers hold plain pointers, which keep nothing alive, so they must be gone first.
void NetworksFactory::ClearProcessState() { slots() = {}; }

}  // namespace Kestrune

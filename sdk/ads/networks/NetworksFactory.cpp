#include "sdk/ads/networks/NetworksFactory.h"

#include <memory>

#include "sdk/ads/networks/DummyNetwork.h"
#include "sdk/ads/networks/KestruneNetwork.h"
#include "sdk/ads/networks/MopubNetwork.h"

namespace Kestrune {
namespace {

struct Slots {
  std::unique_ptr<DummyNetwork> instanceDummyNetwork;
  std::unique_ptr<KestruneNetwork> instanceKestruneAds;
  std::unique_ptr<MopubNetwork> instanceMopubNetwork;
};

Slots& slots() {
  static Slots s;
  return s;
}

template <class T>
T& Lazy(std::unique_ptr<T>& slot) {
  if (!slot) slot = std::make_unique<T>();
  return *slot;
}

}  // namespace

NetworkSingleton& NetworksFactory::GetWrapperFor(AdNetwork network) {
  switch (network) {
    case AdNetwork::Mopub: return Lazy(slots().instanceMopubNetwork);
    case AdNetwork::KestruneAds: return Lazy(slots().instanceKestruneAds);
    default: return GetDummy();
  }
}

NetworkSingleton& NetworksFactory::GetDummy() { return Lazy(slots().instanceDummyNetwork); }

void NetworksFactory::ClearProcessState() { slots() = Slots{}; }

}  // namespace Kestrune

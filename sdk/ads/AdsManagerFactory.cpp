#include "sdk/ads/AbstractAdsManager.h"

namespace KestruneSDK {

// No ads manager is built in yet; the start-up logs that it has none.
std::unique_ptr<AbstractAdsManager> CreateAdsManager(float, int) { return nullptr; }

}  // namespace KestruneSDK

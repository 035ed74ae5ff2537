/*
 * Creates the concrete manager behind the abstract interface, so callers need not include
 * AdsManager's header.
 */
#include "sdk/ads/AbstractAdsManager.h"
#include "sdk/ads/AdsManager.h"

namespace KestruneSDK {

std::unique_ptr<AbstractAdsManager> CreateAdsManager(float interstitialMinimalDelay, int nativeMinimalShowRate) {
  return std::make_unique<Kestrune::AdsManager>(interstitialMinimalDelay, nativeMinimalShowRate);
}

}  // namespace KestruneSDK

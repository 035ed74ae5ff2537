#include "sdk/ads/networks/KestruneNetwork.h"

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "sdk/ads/KestruneAds.h"
#include "sdk/ads/KestruneLocator.h"

namespace Kestrune {

void KestruneNetwork::OnBeginLoadInterstitial() {
  if (isInterstitialEnabled) CacheAdObject();
}

void KestruneNetwork::CacheAdObject() {
  if (kestruneInterstitial) return;
  engine::Runtime* runtime = engine::Runtime::CurrentOrNull();
  KestruneAds* ads = runtime ? runtime->FindFirstActive<KestruneAds>() : nullptr;
  // The ads manager attaches one before any load; without it there is no
  // native SDK to start.
  ENGINE_FAIL_IF(!ads, Warning,
                 "KestruneNetwork: no KestruneAds component in the scenes; the native SDK is not started");
  kestruneInterstitial = ads;
  ads->Init(KestruneLocator::userPrivacyData.canShowPersonalizedAds);
}

}  // namespace Kestrune

#pragma once
// Hands out one adapter per ad network, made on first request and shared by
// every wrapper for the rest of the process: Mopub the mediation adapter,
// KestruneAds the native-SDK entry, every other value the one do-nothing
// adapter. Main thread only.
#include "sdk/ads/Networks.h"

namespace Kestrune {

class NetworkSingleton;

class NetworksFactory {
 public:
  NetworksFactory() = delete;

  static NetworkSingleton& GetWrapperFor(AdNetwork network);
  static NetworkSingleton& GetDummy();

  // Drops every adapter, as in a fresh process, while no wrapper holds one:
  // for tests and harnesses that run several sessions in one process.
  static void Reset();
};

}  // namespace Kestrune

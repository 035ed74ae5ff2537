#pragma once
// Hands out one adapter per ad network, made on first request and shared by
// every wrapper for the rest of the process: Mopub the mediation adapter,
// KestruneAds the native-SDK entry, every other value the one do-nothing
// adapter. Main thread only.
#include "sdk/common/Networks.h"

namespace Kestrune {

class NetworkSingleton;

class NetworksFactory {
 public:
  NetworksFactory() = delete;

  static NetworkSingleton& GetWrapperFor(AdNetwork network);
  static NetworkSingleton& GetDummy();

 private:
  // Drops every adapter while no wrapper holds one; only the SDK's process
  // state calls it.
  friend class SdkProcess;
  static void ClearProcessState();
};

}  // namespace Kestrune

#pragma once
// Ad network adapters: one NetworkSingleton per network for the whole
// process, made by NetworksFactory, with one capability contract per kind of
// ad it serves. Asking an adapter for a capability it lacks gives the
// do-nothing adapter's, so a caller always gets a usable contract.
// Main thread only.
//
// Index: capability contracts; NetworkSingleton; adapters with impression
// revenue; the state the ad inspector shows.
#include <functional>
#include <optional>

#include "platform/mediation/MediationTypes.h"

namespace engine {
class UIImage;
class UIText;
}  // namespace engine

namespace Kestrune {

using NetworkCallback = std::function<void()>;

// ---- Capability contracts

class INetworkInterstitial {
 public:
  virtual ~INetworkInterstitial() = default;
  // Taken into an interstitial waterfall: read the configuration, maybe start the network.
  virtual void OnInitInterstitial() = 0;
  virtual void OnBeginLoadInterstitial() = 0;
  virtual bool IsInterstitialReady() = 0;
  virtual void ShowInterstitial() = 0;
  virtual bool IsInterstitialEnabled() = 0;
};

class INetworkRewarded {
 public:
  virtual ~INetworkRewarded() = default;
  // Keeps both: onComplete when a reward is earned, onClose when a video closes.
  virtual void OnInitRewarded(NetworkCallback onComplete, NetworkCallback onClose) = 0;
  virtual void OnBeginLoadRewarded() = 0;
  virtual bool IsRewardedReady() = 0;
  virtual void ShowRewarded() = 0;
  virtual bool IsRewardedEnabled() = 0;
};

class INetworkNative {
 public:
  virtual ~INetworkNative() = default;
  virtual void OnInitNative() = 0;
  virtual void LoadNative() = 0;
  virtual bool IsSupported() = 0;
  virtual void OnUpdateNative() = 0;
  virtual bool IsNativeLoaded() = 0;
  // Fills the widgets with the ad; the click callback, or none when nothing showed.
  virtual NetworkCallback ShowNative(engine::UIImage* icon, engine::UIText* label) = 0;
};

// Declared for banners; nothing implements or calls it.
class INetworkBanner {
 public:
  virtual ~INetworkBanner() = default;
  virtual void OnInitBanner() = 0;
  virtual void OnLoadBanner() = 0;
  virtual void OnHideBanner() = 0;
  virtual bool IsBannerEnabled() = 0;
};

// ---- What the ad inspector shows of one capability
struct NetworkStatus {
  bool enabled = false;
  bool ready = false;
  bool loading = false;
  std::optional<double> retryAt;  // game seconds of a pending retry
  bool onScreen = false;          // an ad of this network is on screen
};

// ---- NetworkSingleton

class NetworkSingleton {
 public:
  virtual ~NetworkSingleton() = default;
  // This adapter's contract, or the do-nothing adapter's when it has none.
  INetworkInterstitial& GetInterstitial();
  INetworkRewarded& GetRewarded();
  INetworkNative& GetNative();

  // Read without side effects (no log lines).
  virtual NetworkStatus InterstitialStatus();
  virtual NetworkStatus RewardedStatus();
};

// ---- Adapters whose network reports impression-level revenue
class NetworkSingletonWithImpressionLevel : public NetworkSingleton {
 public:
  // Nothing fills it: revenue is reported as it arrives.
  const std::optional<platform::mediation::ImpressionData>& impressionData() const { return impressionData_; }

 private:
  std::optional<platform::mediation::ImpressionData> impressionData_;
};

}  // namespace Kestrune

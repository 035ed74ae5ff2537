#pragma once
// The do-nothing plugin that stands in when the SDK is absent: it accepts
// every call, answers false, empty text or none, keeps its event subscribers
// without ever raising them, and never calls a callback it is given.
#include <string>

#include "sdk/ads/PluginEvents.h"

namespace Kestrune {

class DummyPlugin : public PluginEvents {
 public:
  engine::Object* GetSceneObject() override { return nullptr; }

  bool IsInterstitialLoaded() const override { return isInterstitialLoaded_; }
  bool IsRewardedVideoLoaded() const override { return isRewardedVideoLoaded_; }
  bool IsRewardedVideoShowing() const override { return isRewardedVideoShowing_; }
  bool isNewAppsFlyerUser() const override { return isNewAppsFlyerUser_; }
  // Kept in memory only.
  void isNewAppsFlyerUser(bool value) override { isNewAppsFlyerUser_ = value; }

  void DisableAds() override {}
  void SetOptOut(bool) override {}
  void SetUserNew(bool, bool) override {}
  void ShowInterstitial() override {}
  void ShowRewardedVideoAd(Action, Action) override {}
  Action ShowNativeOn(engine::UIImage*, engine::UIText*) override { return {}; }
  void ExecuteWithDelay(float, Action) override {}
  void SetUserProperties(const Map&) override {}
  void SetUserProperties(const Pairs&) override {}
  void SetCustomerUserID(const std::string&, AnalyticsNetwork) override {}

  void SendAnalyticsEvent(const AnalyticsEvent&) override {}

  void ImpressionLevelTrackPurchase(const std::string&, const std::string&, double, const std::string&,
                                    const std::string&) override {}
  void CallOnImpressionDataUpdate(const std::string&, const std::string&, double, const std::string&,
                                  const std::string&, const std::string&) override {}
  std::string GetUserIds() override { return {}; }
  std::string GetReferrer() override { return {}; }
  void CallOnRewardReceived() override {}
  void CallOnInterstitialDismissedEvent() override {}
  void CallOnAgeDialogClose() override {}

  // Subscribers are kept; nothing raises them.
  bool HasSubscribers() const;

 private:
  bool isInterstitialLoaded_ = false;
  bool isRewardedVideoLoaded_ = false;
  bool isRewardedVideoShowing_ = false;
  bool isNewAppsFlyerUser_ = false;
};

}  // namespace Kestrune

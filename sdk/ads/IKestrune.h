#pragma once
// The plugin contract: the only way the game and the ad adapters reach the
// SDK. Get the plugin from KestruneLocator::getPlugin(). Nothing here throws:
// operations answer with a neutral value (false, empty text, none) instead.
// Main thread only.
//
// Index: handler types (Action, ImpressionTrackedHandler, SetNewUserHandler);
// the contract (IKestrune): its scene object and events, ads, user properties
// and ids, analytics events, then the calls the ad adapters make.
#include <functional>
#include <string>

#include "engine/Subscription.h"
#include "sdk/common/EventForms.h"
#include "sdk/common/EventValues.h"
#include "sdk/common/Networks.h"

namespace engine {
class Object;
class UIImage;
class UIText;
}  // namespace engine

namespace Kestrune {

using Action = std::function<void()>;
// ad unit format, network name, revenue, currency, title, full impression JSON
using ImpressionTrackedHandler = std::function<void(const std::string& adUnitFormat, const std::string& networkName,
                                                    double revenue, const std::string& currency,
                                                    const std::string& title, const std::string& impressionJson)>;
using SetNewUserHandler = std::function<void(bool isNewUser, bool allowPersonalized)>;

class IKestrune : public EventForms<IKestrune> {
 public:
  virtual ~IKestrune() = default;

  // The plugin's scene object; nullptr when there is none.
  virtual engine::Object* GetSceneObject() = 0;

  // Events: a handler is called until its handle goes.
  virtual engine::Subscription SubscribeOnImpressionTracked(ImpressionTrackedHandler handler) = 0;
  virtual engine::Subscription SubscribeOnInterstitialDismissed(Action handler) = 0;
  virtual engine::Subscription SubscribeOnSetNewUser(SetNewUserHandler handler) = 0;
  virtual engine::Subscription SubscribeOnAgeDialogInGameClose(Action handler) = 0;

  virtual bool IsInterstitialLoaded() const = 0;
  virtual bool IsRewardedVideoLoaded() const = 0;
  virtual bool IsRewardedVideoShowing() const = 0;
  virtual bool isNewAppsFlyerUser() const = 0;
  virtual void isNewAppsFlyerUser(bool value) = 0;

  virtual void DisableAds() = 0;
  virtual void SetOptOut(bool allowCollectData) = 0;
  virtual void SetUserNew(bool isNewUser, bool allowPersonalized) = 0;
  virtual void ShowInterstitial() = 0;
  virtual void ShowRewardedVideoAd(Action onWatchCompleted, Action onClose) = 0;
  // An action that reports a click on the native ad, or none.
  virtual Action ShowNativeOn(engine::UIImage* icon, engine::UIText* label) = 0;
  virtual void ExecuteWithDelay(float delaySeconds, Action callback) = 0;
  virtual void SetUserProperties(const Map& properties) = 0;
  virtual void SetUserProperties(const Pairs& properties) = 0;
  virtual void SetCustomerUserID(const std::string& id, AnalyticsNetwork network) = 0;

  // ---- Events: the inline forms of EventForms.h, and the same with (name,
  // value) pairs, where no pairs send nothing and a repeated name is an error
  // line. All of them come to SendAnalyticsEvent.
  using EventForms<IKestrune>::SendEvent;
  using EventForms<IKestrune>::SendEventForced;
  void SendEvent(const std::string& name, AnalyticsNetwork target, const Pairs& parameters) {
    Send({name, {{}, nullptr, &parameters}, {&target, 1}, false});
  }
  void SendEvent(const std::string& name, const AnalyticsTargets& targets, const Pairs& parameters) {
    Send({name, {{}, nullptr, &parameters}, targets, false});
  }
  void SendEventForced(const std::string& name, AnalyticsNetwork target, const Pairs& parameters) {
    Send({name, {{}, nullptr, &parameters}, {&target, 1}, true});
  }
  void SendEventForced(const std::string& name, const AnalyticsTargets& targets, const Pairs& parameters) {
    Send({name, {{}, nullptr, &parameters}, targets, true});
  }
  // The one virtual every form above calls.
  virtual void SendAnalyticsEvent(const AnalyticsEvent& event) = 0;

  virtual void ImpressionLevelTrackPurchase(const std::string& productId, const std::string& currencyCode,
                                            double unitPrice, const std::string& receipt,
                                            const std::string& signature) = 0;
  virtual void CallOnImpressionDataUpdate(const std::string& adUnitFormat, const std::string& networkName,
                                          double revenue, const std::string& currency, const std::string& title,
                                          const std::string& impressionJson) = 0;
  virtual std::string GetUserIds() = 0;
  virtual std::string GetReferrer() = 0;
  virtual void CallOnRewardReceived() = 0;
  virtual void CallOnInterstitialDismissedEvent() = 0;
  virtual void CallOnAgeDialogClose() = 0;
};

}  // namespace Kestrune

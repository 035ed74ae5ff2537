/*
 * Forwards each subscription to the event member it belongs to and returns the handle that event
 * gives. The events are protected, so a derived plugin raises them directly, while outside code
 * can only subscribe.
 */
#pragma once
// The contract's four events as a plugin keeps them: anyone subscribes
// through the contract, only the plugin raises them.
#include <string>
#include <utility>

#include "engine/Event.h"
#include "sdk/ads/IKestrune.h"

namespace Kestrune {

class PluginEvents : public IKestrune {
 public:
  // The handler is taken by value and moved on, so the caller's own copy stays usable.
  engine::Subscription SubscribeOnImpressionTracked(ImpressionTrackedHandler handler) override {
    return OnImpressionTrackedEvent.Subscribe(std::move(handler));
  }
  engine::Subscription SubscribeOnInterstitialDismissed(Action handler) override {
    return OnInterstitialDismissedEvent.Subscribe(std::move(handler));
  }
  engine::Subscription SubscribeOnSetNewUser(SetNewUserHandler handler) override {
    return OnSetNewUser.Subscribe(std::move(handler));
  }
  engine::Subscription SubscribeOnAgeDialogInGameClose(Action handler) override {
    return OnAgeDialogInGameClose.Subscribe(std::move(handler));
  }

 protected:
  // Strings reach handlers by reference, so one that needs a string after the call must copy it.
  engine::Event<const std::string&, const std::string&, double, const std::string&, const std::string&,
                const std::string&>
      OnImpressionTrackedEvent;
  engine::Event<> OnInterstitialDismissedEvent;
  engine::Event<bool, bool> OnSetNewUser;
  engine::Event<> OnAgeDialogInGameClose;
};

}  // namespace Kestrune

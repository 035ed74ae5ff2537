#include "sdk/ads/DummyPlugin.h"

#include <utility>

namespace Kestrune {

int DummyPlugin::AddOnImpressionTrackedEvent(ImpressionTrackedHandler handler, std::weak_ptr<const void> owner) {
  return OnImpressionTrackedEvent.Add(std::move(handler), std::move(owner));
}

int DummyPlugin::AddOnInterstitialDismissedEvent(Action handler, std::weak_ptr<const void> owner) {
  return OnInterstitialDismissedEvent.Add(std::move(handler), std::move(owner));
}

int DummyPlugin::AddOnSetNewUser(SetNewUserHandler handler, std::weak_ptr<const void> owner) {
  return OnSetNewUser.Add(std::move(handler), std::move(owner));
}

int DummyPlugin::AddOnAgeDialogInGameClose(Action handler, std::weak_ptr<const void> owner) {
  return OnAgeDialogInGameClose.Add(std::move(handler), std::move(owner));
}

bool DummyPlugin::HasSubscribers() const {
  return OnImpressionTrackedEvent.HasHandlers() || OnInterstitialDismissedEvent.HasHandlers() ||
         OnSetNewUser.HasHandlers() || OnAgeDialogInGameClose.HasHandlers();
}

}  // namespace Kestrune

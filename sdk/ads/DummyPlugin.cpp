/*
 * Reports whether at least one of the four plugin events has a handler attached.
 */
#include "sdk/ads/DummyPlugin.h"

namespace Kestrune {

bool DummyPlugin::HasSubscribers() const {
  return OnImpressionTrackedEvent.HasHandlers() || OnInterstitialDismissedEvent.HasHandlers() ||
         OnSetNewUser.HasHandlers() || OnAgeDialogInGameClose.HasHandlers();
}

}  // namespace Kestrune

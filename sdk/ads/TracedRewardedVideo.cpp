/*
 * Shows a rewarded video through the located plugin; its callbacks capture nothing, so they may
 * run at any later time.
 */
#include "sdk/ads/TracedRewardedVideo.h"

#include "engine/Trace.h"
#include "sdk/ads/KestruneLocator.h"

namespace Kestrune {

void ShowTracedRewardedVideo() {
  Kestrune::KestruneLocator::getPlugin().ShowRewardedVideoAd(
      [] { engine::Trace::Emit("rewarded", {{"what", "complete"}}); },
      [] { engine::Trace::Emit("rewarded", {{"what", "close"}}); });
}

}  // namespace Kestrune

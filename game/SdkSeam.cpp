#include "game/SdkSeam.h"

// Without the SDK the game runs alone: no pacing, no interstitials, no events.
namespace SdkSeam {

void RestartInterstitialPacing() {}
bool OfferInterstitial() { return false; }
void SessionStarted() {}
void RunLost(int, float) {}

}  // namespace SdkSeam

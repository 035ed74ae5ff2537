/*
 * Hands each game event on to one advertising or analytics call, adding no state or logic in
 * between.
 */
#include "game/SdkSeam.h"

#include "game/AdsBehaviour.h"
#include "game/Analytics.h"

namespace SdkSeam {

void RestartInterstitialPacing() { AdsBehaviour::Init(); }
void OfferInterstitial() { AdsBehaviour::ShowInterstitial(); }
void SessionStarted() { Analytics::StartSession(); }
void RunLost(int level, float progress) { Analytics::GameOver(level, progress); }

}  // namespace SdkSeam

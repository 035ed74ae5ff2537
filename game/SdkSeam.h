#pragma once
// The game's only calls into the advertising and analytics side.
namespace SdkSeam {

// The controller was created: the interstitial pacing timer restarts.
void RestartInterstitialPacing();
// Back on the start screen after a game over: an interstitial when the pacing
// allows and one is loaded.
void OfferInterstitial();
// A press started a run.
void SessionStarted();
// The last life of a run was lost.
void RunLost(int level, float progress);

}  // namespace SdkSeam

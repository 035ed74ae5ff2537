#pragma once
// Interstitials between runs, at most one a minute, through the plugin.
class AdsBehaviour {
 public:
  AdsBehaviour() = delete;

  static void Init();
  // True when it asked the plugin (whose pacing or network may still hold
  // the ad back).
  static bool ShowInterstitial();
  // Skips the pacing timer; true when it asked the plugin.
  static bool ShowInterstitialHard();

 private:
  static void StartTimer();
  static bool CanShowAdsByTimer();
  static bool isInterstitialConditionsAllow();
};

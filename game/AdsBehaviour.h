#pragma once
// Interstitials between runs, at most one a minute, through the plugin.

// The run setting that overrides the minute between interstitials.
inline constexpr const char* kInterstitialDelaySetting = "InterstitialDelayTime";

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

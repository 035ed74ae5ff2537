#pragma once
// The settings a run may set for itself over the shipped values, by the
// names the code reads them under: the game's pacing between interstitials
// ("InterstitialDelayTime", 60 s), the ads manager's least gap between two
// ("InterstitialMinimalDelay", 30 s), and the mediation SDK's demand file
// ("demand").
#include <map>
#include <string>

#include "engine/Result.h"

// The run setting that overrides the ads manager's least gap between two
// interstitials (the game's own pacing: kInterstitialDelaySetting).
inline constexpr const char* kInterstitialMinimalDelaySetting = "InterstitialMinimalDelay";

struct SettingOverrides {
  std::map<std::string, double> numbers;
  std::string demandPath;  // empty: the shipped demand
};

// Applies "NAME=VALUE" to overrides, or says why not, naming the setting (an
// unknown name, a value that is not a number of seconds from 0 to a day, a
// demand file that cannot be read).
engine::Status ApplySettingOverride(const std::string& assignment, SettingOverrides& overrides);
// "NAME=VALUE,NAME=VALUE,...", as ApplySettingOverride for each.
engine::Status ApplySettingOverrides(const std::string& list, SettingOverrides& overrides);
// The names, for usage texts.
std::string SettingNames();

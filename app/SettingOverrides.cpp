/*
 * Turns the text of setting assignments into the numbers and the demand path of a
 * SettingOverrides. A list is cut at its commas and each piece goes through the single-assignment
 * parser, which splits at the first '=' and checks the value before storing it. The first refusal
 * ends the list, with the pieces before it already applied; a later assignment to the same name
 * replaces the earlier one.
 */
#include "app/SettingOverrides.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "game/AdsBehaviour.h"
#include "platform/mediation/AdDemand.h"

namespace {

// The numeric settings: seconds of game time, at most a day.
constexpr const char* kSecondsSettings[] = {kInterstitialDelaySetting, kInterstitialMinimalDelaySetting};
// The refusal message below spells this limit out as 86400, so the two change together.
constexpr double kMostSeconds = 86400.0;
constexpr const char* kDemand = "demand";

bool IsSecondsSetting(const std::string& name) {
  for (const char* known : kSecondsSettings) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

std::string SettingNames() {
  std::string names;
  for (const char* known : kSecondsSettings) names += std::string(known) + ", ";
  return names + kDemand;
}

engine::Status ApplySettingOverride(const std::string& assignment, SettingOverrides& overrides) {
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos) return engine::Failure("'" + assignment + "' is not SETTING=VALUE");
  const std::string name = assignment.substr(0, equals);
  const std::string value = assignment.substr(equals + 1);
  if (name == kDemand) {
    if (value.empty()) return engine::Failure("demand needs a demand file");
    // Loaded here only to refuse a bad file early; what is kept is the path.
    const auto loaded = platform::mediation::LoadAdDemandFile(value);
    if (!loaded) return engine::Failure("demand: " + loaded.Error());
    overrides.demandPath = value;
    return {};
  }
  if (!IsSecondsSetting(name)) return engine::Failure("unknown setting '" + name + "' (known: " + SettingNames() + ")");
  double seconds = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The end check refuses trailing text such as "30s", and isfinite refuses the "nan" that
  // from_chars accepts and that would slip past both comparisons.
  if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds) || seconds < 0 ||
      seconds > kMostSeconds) {
    return engine::Failure(name + " needs seconds from 0 to 86400, not '" + value + "'");
  }
  overrides.numbers[name] = seconds;
  return {};
}

engine::Status ApplySettingOverrides(const std::string& list, SettingOverrides& overrides) {
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (engine::Status applied = ApplySettingOverride(item, overrides); !applied) return applied;
    if (comma == std::string::npos) return {};
    start = comma + 1;
  }
}

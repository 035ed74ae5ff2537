#include "app/SettingOverrides.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/mediation/AdDemand.h"

namespace {

// The numeric settings: seconds of game time, at most a day.
constexpr const char* kSecondsSettings[] = {"InterstitialDelayTime", "InterstitialMinimalDelay"};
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

std::string ApplySettingOverride(const std::string& assignment, SettingOverrides& overrides) {
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos) return "'" + assignment + "' is not SETTING=VALUE";
  const std::string name = assignment.substr(0, equals);
  const std::string value = assignment.substr(equals + 1);
  if (name == kDemand) {
    if (value.empty()) return "demand needs a demand file";
    const auto loaded = platform::mediation::LoadAdDemandFile(value);
    if (!loaded.demand) return "demand: " + loaded.error;
    overrides.demandPath = value;
    return {};
  }
  if (!IsSecondsSetting(name)) return "unknown setting '" + name + "' (known: " + SettingNames() + ")";
  double seconds = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds) || seconds < 0 ||
      seconds > kMostSeconds) {
    return name + " needs seconds from 0 to 86400, not '" + value + "'";
  }
  overrides.numbers[name] = seconds;
  return {};
}

std::string ApplySettingOverrides(const std::string& list, SettingOverrides& overrides) {
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (std::string error = ApplySettingOverride(item, overrides); !error.empty()) return error;
    if (comma == std::string::npos) return {};
    start = comma + 1;
  }
}

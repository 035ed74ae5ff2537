#include "sdk/config/ConfigServerSettings.h"

#include <nlohmann/json.hpp>

#include "engine/SettingsAssets.h"

namespace IDCheckerInternalKestrune {

std::optional<ConfigServerSettings> LoadConfigServerSettings(std::string& why) {
  const std::string asset = std::string("settings asset ") + kSettingsAsset;
  const auto parsed = engine::LoadSettingsAsset(kSettingsAsset);
  if (!parsed) {
    why = asset + " is missing or not JSON";
    return std::nullopt;
  }
  if (!parsed->is_object()) {
    why = asset + " is not a JSON object";
    return std::nullopt;
  }
  ConfigServerSettings settings;
  if (const auto it = parsed->find("server address"); it != parsed->end()) {
    if (!it->is_string()) {
      why = asset + ": \"server address\" is not text";
      return std::nullopt;
    }
    settings.serverAddress = it->get<std::string>();
    while (!settings.serverAddress.empty() && settings.serverAddress.back() == '/') settings.serverAddress.pop_back();
  }
  const auto salt = parsed->find("salt");
  if (salt == parsed->end() || !salt->is_string() || salt->get<std::string>().empty()) {
    why = asset + " has no \"salt\" text";
    return std::nullopt;
  }
  settings.salt = salt->get<std::string>();
  if (const auto it = parsed->find("time-out seconds"); it != parsed->end()) {
    if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 600) {
      why = asset + ": \"time-out seconds\" is not a whole number from 1 to 600";
      return std::nullopt;
    }
    settings.timeoutSeconds = it->get<int>();
  }
  return settings;
}

}  // namespace IDCheckerInternalKestrune

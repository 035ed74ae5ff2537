/*
 * Reads the "ConfigServer" asset and checks it member by member, stopping at the first problem
 * with a message that names the asset. The salt is required, while the address and the time-out
 * may be absent.
 */
#include "sdk/config/ConfigServerSettings.h"

#include <nlohmann/json.hpp>

#include "engine/SettingsAssets.h"

namespace IDCheckerInternalKestrune {

engine::Result<ConfigServerSettings> LoadConfigServerSettings() {
  const std::string asset = std::string("settings asset ") + kSettingsAsset;
  const auto parsed = engine::LoadSettingsAsset(kSettingsAsset);
  if (!parsed) {
    return engine::Failure(asset + " is missing or not JSON");
  }
  if (!parsed->is_object()) {
    return engine::Failure(asset + " is not a JSON object");
  }
  ConfigServerSettings settings;
  if (const auto it = parsed->find("server address"); it != parsed->end()) {
    if (!it->is_string()) {
      return engine::Failure(asset + ": \"server address\" is not text");
    }
    settings.serverAddress = it->get<std::string>();
    while (!settings.serverAddress.empty() && settings.serverAddress.back() == '/') settings.serverAddress.pop_back();
  }
  const auto salt = parsed->find("salt");
  if (salt == parsed->end() || !salt->is_string() || salt->get<std::string>().empty()) {
    return engine::Failure(asset + " has no \"salt\" text");
  }
  settings.salt = salt->get<std::string>();
  if (const auto it = parsed->find("time-out seconds"); it != parsed->end()) {
    // The type test comes first because reading text as a number would throw. 600 passes, while
    // 601 and the fraction 15.0 are refused; the range check also makes the narrowing to int
    // lossless.
    if (!it->is_number_integer() || it->get<long long>() < 1 || it->get<long long>() > 600) {
      return engine::Failure(asset + ": \"time-out seconds\" is not a whole number from 1 to 600");
    }
    settings.timeoutSeconds = it->get<int>();
  }
  return settings;
}

}  // namespace IDCheckerInternalKestrune

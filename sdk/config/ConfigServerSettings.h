#pragma once
// The settings shared by the configuration-server client and the local
// server: the settings asset "ConfigServer" (resources/ConfigServer.json)
//   {"server address": "http://127.0.0.1:8765", "salt": "<shared secret>",
//    "time-out seconds": 15}
// The salt is a secret: nothing here puts it into a message.
#include <string>

#include "engine/Result.h"

namespace IDCheckerInternalKestrune {

inline constexpr const char* kSettingsAsset = "ConfigServer";
// Used when the asset gives no time-out.
inline constexpr int kDefaultTimeoutSeconds = 15;
inline constexpr int kDefaultPort = 8765;

struct ConfigServerSettings {
  std::string serverAddress;  // base address, without a trailing '/'
  std::string salt;
  int timeoutSeconds = kDefaultTimeoutSeconds;
};

// Fails when the asset is missing, not an object, or has no salt; a missing
// address is left empty for the caller to supply.
engine::Result<ConfigServerSettings> LoadConfigServerSettings();

}  // namespace IDCheckerInternalKestrune

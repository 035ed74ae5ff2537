#pragma once
// The token store's facade for the rest of the SDK: loads the configuration
// asset and answers token lookups; a token that is not configured is the
// empty string. Main thread only.
#include <string>

#include "sdk/config/TokenType.h"

namespace Kestrune::IDChecker {

class KestruneIDChecker {
 public:
  KestruneIDChecker() = delete;

  // "Resources/KestruneIDSettings", as SettingsSDK::PATH_ID_SETTINGS_ASSET.
  static const std::string& LocalTokenStoragePath();
  // "Resources/" + LocalTokenStoragePath() + ".asset", for authoring tools.
  static std::string LocalTokenStorageFullPath();

  // Reads and parses the settings asset into the current configuration,
  // which stays empty when the asset carries no token information.
  static void InitializeLocalTokenStorage();

  static std::string GetTokenByName(const std::string& name);
  static std::string GetTokenByType(TokenType type);

  // Ask the configuration server about the loaded configuration; they block
  // and serve tools. IsValid: the server's verdict, false when there is
  // none. IsValidExtended: "Passed!", "Check Admob app id. Value empty or not
  // exist." or "Not available to parse tokens".
  static bool IsValid();
  static std::string IsValidExtended();

  // Drops the loaded configuration and the held settings asset, so the next
  // lookup loads the asset again: for tests and tools.
  static void ResetLocalTokenStorage();
};

}  // namespace Kestrune::IDChecker

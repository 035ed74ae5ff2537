#include "sdk/config/KestruneIDChecker.h"

#include "sdk/ads/SettingsSDK.h"
#include "sdk/config/KestruneIDSettings.h"
#include "sdk/config/TokenInformation.h"

namespace Kestrune::IDChecker {

using IDCheckerInternalKestrune::KestruneIDSettings;
using IDCheckerInternalKestrune::TokenInformation;

const std::string& KestruneIDChecker::LocalTokenStoragePath() { return SettingsSDK::PATH_ID_SETTINGS_ASSET; }

std::string KestruneIDChecker::LocalTokenStorageFullPath() {
  return std::string(KestruneIDSettings::AssetFolder) + "/" + LocalTokenStoragePath() +
         KestruneIDSettings::AssetExtension;
}

void KestruneIDChecker::InitializeLocalTokenStorage() { TokenInformation::CurrentInstance = TokenInformation::Read(); }

std::string KestruneIDChecker::GetTokenByName(const std::string& name) { return TokenInformation::GetTokenByName(name); }

std::string KestruneIDChecker::GetTokenByType(TokenType type) { return TokenInformation::GetTokenByName(type); }

void KestruneIDChecker::ResetLocalTokenStorage() {
  TokenInformation::CurrentInstance.reset();
  KestruneIDSettings::ResetInstance();
}

}  // namespace Kestrune::IDChecker

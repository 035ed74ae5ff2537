/*
 * Passes token lookups and loading on to TokenInformation, whose CurrentInstance is the shared
 * configuration, and asks the server for a verdict on it through Request. A check loads the
 * configuration first if none is present, then sends its JSON and reads the answer.
 */
#include "sdk/config/KestruneIDChecker.h"

#include <optional>

#include "engine/Log.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/config/KestruneIDSettings.h"
#include "sdk/config/Request.h"
#include "sdk/config/TokenInformation.h"

namespace Kestrune::IDChecker {

using IDCheckerInternalKestrune::KestruneIDSettings;
using IDCheckerInternalKestrune::Request;
using IDCheckerInternalKestrune::TokenInformation;

const std::string& KestruneIDChecker::LocalTokenStoragePath() { return SettingsSDK::PATH_ID_SETTINGS_ASSET; }

std::string KestruneIDChecker::LocalTokenStorageFullPath() {
  // LocalTokenStoragePath already begins with "Resources/", so the result is
  // "Resources/Resources/KestruneIDSettings.asset".
  return std::string(KestruneIDSettings::AssetFolder) + "/" + LocalTokenStoragePath() +
         KestruneIDSettings::AssetExtension;
}

void KestruneIDChecker::InitializeLocalTokenStorage() { TokenInformation::CurrentInstance = TokenInformation::Read(); }

std::string KestruneIDChecker::GetTokenByName(const std::string& name) { return TokenInformation::GetTokenByName(name); }

std::string KestruneIDChecker::GetTokenByType(TokenType type) { return TokenInformation::GetTokenByName(type); }

namespace {

// The server's verdict on the loaded configuration; none without one.
std::optional<bool> ServerVerdict() {
  if (!TokenInformation::CurrentInstance) KestruneIDChecker::InitializeLocalTokenStorage();
  // Loading can leave the configuration empty, hence the second test; no request is sent in that
  // case.
  if (!TokenInformation::CurrentInstance) return std::nullopt;
  // A failed request comes back as empty text, which is not JSON and therefore yields no verdict
  // below.
  const std::string answer = Request::Validate(TokenInformation::CurrentInstance->JSON);
  engine::Log::Info("KestruneIDChecker validation answer: " + answer);
  const auto result = Request::ValidationResult(answer);
  if (result) engine::Log::Info(std::string("KestruneIDChecker validation result: ") + (*result ? "true" : "false"));
  return result;
}

}  // namespace

// No verdict and a negative verdict look the same to the caller.
bool KestruneIDChecker::IsValid() { return ServerVerdict().value_or(false); }

std::string KestruneIDChecker::IsValidExtended() {
  if (ServerVerdict().value_or(false)) {
    // The Admob id is looked at after a positive verdict, so a rejected configuration never
    // reports a missing id.
    return GetTokenByType(TokenType::Admob_app_id).empty() ? "Check Admob app id. Value empty or not exist." : "Passed!";
  }
  return "Not available to parse tokens";
}

void KestruneIDChecker::ResetLocalTokenStorage() {
  // Both holders must be dropped: a KestruneIDSettings instance left in place would keep answering
  // with its old text.
  TokenInformation::CurrentInstance.reset();
  KestruneIDSettings::ResetInstance();
}

}  // namespace Kestrune::IDChecker

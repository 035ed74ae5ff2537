// Configuration documents of any shape, as a configuration server might
// answer them: the token parser and its lookups, the local server's
// validation, and the reading of a validation answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/configserver/ConfigServer.h"
#include "sdk/config/KestruneIDChecker.h"
#include "sdk/config/Request.h"
#include "sdk/config/TokenInformation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  const std::string text(reinterpret_cast<const char*>(data), size);
  using IDCheckerInternalKestrune::TokenInformation;
  TokenInformation::CurrentInstance = TokenInformation::ParseJSON(text);
  if (TokenInformation::CurrentInstance) {
    for (const char* name : {"amplitude", "MOPUB_INTERSTITIAL", "", "params"}) {
      (void)Kestrune::IDChecker::KestruneIDChecker::GetTokenByName(name);
    }
    for (int type = -1; type <= Kestrune::IDChecker::kTokenTypeCount; ++type) {
      (void)Kestrune::IDChecker::KestruneIDChecker::GetTokenByType(static_cast<Kestrune::IDChecker::TokenType>(type));
    }
  }
  (void)platform::configserver::DocumentProblems(text);
  (void)IDCheckerInternalKestrune::Request::ValidationResult(text);
  Kestrune::IDChecker::KestruneIDChecker::ResetLocalTokenStorage();
  return 0;
}

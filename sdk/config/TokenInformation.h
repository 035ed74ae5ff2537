#pragma once
// The parsed configuration document: platform entries and global tokens, the
// configuration of the running process, and the token lookups. A lookup never
// fails: a token that is not configured is the empty string. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "engine/Result.h"
#include "sdk/config/BundleData.h"
#include "sdk/config/ConfigText.h"
#include "sdk/config/TokenType.h"

namespace IDCheckerInternalKestrune {

class TokenInformation {
 public:
  std::string JSON;              // the text this was parsed from
  std::vector<BundleData> Data;  // platform entries in document order
  Json Params = Json::object();  // global tokens

  // The configuration of the running process; empty until loaded.
  static inline std::shared_ptr<TokenInformation> CurrentInstance;

  // Parses the settings asset's text; empty (with an error line naming the
  // asset) when the text is empty or carries no token information.
  static std::shared_ptr<TokenInformation> Read();
  // Stores the text into the settings (in memory) and parses it; empty when
  // it is not a document with "platforms" or it carries "error". Does not set
  // CurrentInstance.
  static std::shared_ptr<TokenInformation> ParseJSON(const std::string& json);
  // The same, saying why there is no token information.
  static engine::Result<std::shared_ptr<TokenInformation>> Parse(const std::string& json);

  // The platform entry's value, else the global one, without surrounding
  // white space; empty when neither has a non-null value. Names are looked up
  // in lower case.
  static std::string GetTokenByName(const std::string& name);
  static std::string GetTokenByName(Kestrune::IDChecker::TokenType type);
  // The first entry of this build's platform, loading the configuration when
  // none is loaded; nullptr when there is none.
  static const BundleData* GetBundleData();
};

}  // namespace IDCheckerInternalKestrune

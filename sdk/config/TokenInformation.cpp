#include "sdk/config/TokenInformation.h"

#include "engine/Json.h"
#include "engine/Log.h"
#include "sdk/config/KestruneIDChecker.h"
#include "sdk/config/KestruneIDSettings.h"

namespace IDCheckerInternalKestrune {
namespace {

// The text of key in table when present and not null.
std::optional<std::string> Token(const Json& table, const std::string& key) {
  const auto it = table.find(key);
  if (it == table.end() || it->is_null()) return std::nullopt;
  return TrimWhiteSpace(ValueText(*it));
}

std::string Shortened(const Json& value) {
  std::string text = engine::ToJsonText(value);
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return text;
}

// Whether a document of this shape carries token information, and why not.
engine::Status CheckLayout(const Json& document) {
  if (!document.is_object()) return engine::Failure("the configuration document is not a JSON object");
  if (const auto it = document.find("error"); it != document.end()) {
    return engine::Failure("the configuration document carries \"error\": " + Shortened(*it));
  }
  const auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_array()) {
    return engine::Failure("the configuration document has no \"platforms\" array");
  }
  // Messages count from 1: index 0 is reported as "platform entry 1". An empty array passes and
  // gives a document with global tokens only.
  for (size_t i = 0; i < platforms->size(); ++i) {
    const Json& entry = (*platforms)[i];
    const std::string which = "platform entry " + std::to_string(i + 1);
    if (!entry.is_object()) return engine::Failure(which + " is not a JSON object");
    if (!entry.contains("platform")) return engine::Failure(which + " has no \"platform\"");
    if (!entry.contains("params")) return engine::Failure(which + " has no \"params\"");
  }
  return {};
}

}  // namespace

std::shared_ptr<TokenInformation> TokenInformation::Read() {
  // A copy, because Parse hands the text to SetJSON on the same settings object it came from.
  const std::string text = KestruneIDSettings::Instance().JsonString;
  if (text.empty()) {
    engine::Log::Error(std::string("Settings asset ") + KestruneIDSettings::AssetName + " holds no configuration text");
    engine::Log::Error("Local Token values could not be deserialized. Ad values can't be initialized");
    return nullptr;
  }
  auto parsed = Parse(text);
  ENGINE_FAIL_IF(!parsed, Error, std::string("Settings asset ") + KestruneIDSettings::AssetName + ": " + parsed.Error(),
                 nullptr);
  return *parsed;
}

std::shared_ptr<TokenInformation> TokenInformation::ParseJSON(const std::string& json) {
  return Parse(json).ValueOr(nullptr);
}

engine::Result<std::shared_ptr<TokenInformation>> TokenInformation::Parse(const std::string& json) {
  engine::Log::Info("TokenInformation ParseJSON");
  KestruneIDSettings::Instance().SetJSON(json);
  const Json document = engine::ParseJson<Json>(json);
  if (document.is_discarded()) return engine::Failure("the configuration text is not JSON");
  if (const engine::Status layout = CheckLayout(document); !layout) return engine::Failure(layout.Error());

  auto information = std::make_shared<TokenInformation>();
  information->JSON = json;
  if (const auto it = document.find("params"); it != document.end() && it->is_object()) information->Params = *it;
  for (const Json& entry : document.at("platforms")) information->Data.emplace_back(entry);
  return information;
}

// The pointer reaches into CurrentInstance's Data, so do not keep it across a reload. While no
// configuration is loaded, each call tries the load again.
const BundleData* TokenInformation::GetBundleData() {
  if (!CurrentInstance) Kestrune::IDChecker::KestruneIDChecker::InitializeLocalTokenStorage();
  if (!CurrentInstance) return nullptr;
  for (const BundleData& entry : CurrentInstance->Data) {
    if (entry.IsCurrentPlatform()) return &entry;
  }
  return nullptr;
}

std::string TokenInformation::GetTokenByName(const std::string& name) {
  const std::string key = ToLower(name);
  if (const BundleData* entry = GetBundleData(); entry && entry->Tokens) {
    // Only a missing or null value falls through to the global tokens; a platform value that comes
    // out empty still wins.
    if (auto value = Token(*entry->Tokens, key)) return *value;
  }
  if (CurrentInstance) {
    if (auto value = Token(CurrentInstance->Params, key)) return *value;
  }
  return {};
}

std::string TokenInformation::GetTokenByName(Kestrune::IDChecker::TokenType type) {
  return GetTokenByName(Kestrune::IDChecker::TokenName(type));
}

}  // namespace IDCheckerInternalKestrune

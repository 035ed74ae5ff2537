// Settings assets of any content, read by every reader the program has:
// the text comes back byte for byte, JSON is recognised as JSON, the
// configuration-server settings are in range and never show the salt, the
// policy address is one of the asset's documents, and a configuration asset
// that loads saves and loads back to the same configuration.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "engine/SettingsAssets.h"
#include "fuzz/FuzzSupport.h"
#include "sdk/config/ConfigServerSettings.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/analytics/CurrencyConverter.h"
#include "sdk/config/JsonStringAsset.h"

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
namespace ids = IDCheckerInternalKestrune;

void Write(const std::string& name, const std::string& text) {
  std::ofstream(fuzz::ScratchDir() / (name + ".json"), std::ios::binary | std::ios::trunc) << text;
}

std::string TextMember(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The compact form of a JSON text, or none.
std::optional<std::string> Compact(const std::string& text) {
  const OrderedJson parsed = OrderedJson::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return engine::ToJsonText(parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  static const bool directory = (engine::SetResourcesDirectory(fuzz::ScratchDir()), true);
  (void)directory;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"Fuzz", "SdkSettings", "CurrencyConverter", "ConfigServer", "KestruneIDSettings"}) {
    Write(name, text);
  }
  const Json parsed = fuzz::JsonAsRead<Json>(text);

  FUZZ_CHECK(engine::LoadSettingsAssetText("Fuzz") == text);
  const auto asset = engine::LoadSettingsAsset("Fuzz");
  FUZZ_CHECK(asset.has_value() == !parsed.is_discarded());

  if (const auto settings = IDCheckerInternalKestrune::LoadConfigServerSettings()) {
    FUZZ_CHECK(!settings->salt.empty() && settings->salt == TextMember(parsed, "salt"));
    FUZZ_CHECK(settings->timeoutSeconds >= 1 && settings->timeoutSeconds <= 600);
    FUZZ_CHECK(settings->serverAddress.empty() || settings->serverAddress.back() != '/');
  } else {
    const std::string& why = settings.Error();
    FUZZ_CHECK(!why.empty());
    // A salt long enough not to occur by chance in a message is never shown.
    const std::string salt = TextMember(parsed, "salt");
    FUZZ_CHECK(salt.size() < 8 || why.find(salt) == std::string::npos);
  }

  const std::string policy = Kestrune::SettingsSDK::GetPolicyUrl();
  bool known = policy.empty();
  for (const char* key : {"document 1", "document 2", "document 3", "document 4"}) {
    known = known || policy == TextMember(parsed, key);
  }
  FUZZ_CHECK(known);

  const auto service = Kestrune::CurrencyConverter::ConfiguredService();
  FUZZ_CHECK(service.baseAddress == TextMember(parsed, "rates base address"));
  FUZZ_CHECK(service.accessKey == TextMember(parsed, "rates access key"));

  const auto read = ids::LoadJsonStringAsset("KestruneIDSettings");
  FUZZ_CHECK(read || read.FailureKind() != ids::JsonStringAssetProblem::Missing);
  FUZZ_CHECK(!read || parsed.is_object());
  if (read && ids::SaveJsonStringAsset("Copy", *read)) {
    const ids::JsonStringAsset& loaded = *read;
    const auto copy = ids::LoadJsonStringAsset("Copy");
    FUZZ_CHECK(static_cast<bool>(copy));
    const ids::JsonStringAsset& again = *copy;
    FUZZ_CHECK(again.logging == loaded.logging);
    // An embedded document comes back as the same JSON; any other text as it was.
    const auto before = Compact(loaded.JsonString);
    const OrderedJson embedded = OrderedJson::parse(loaded.JsonString, nullptr, false);
    if (before && embedded.is_object()) {
      FUZZ_CHECK(Compact(again.JsonString) == before);
    } else {
      FUZZ_CHECK(again.JsonString == loaded.JsonString);
    }
  }
  return 0;
}

/*
 * Holds one process-wide asset and answers key lookups from a table parsed out of its text. Since
 * the first lookup fixes that table, SetJSON affects lookups only when it comes before them.
 */
#include "sdk/config/KestruneCustomID.h"

#include <memory>

#include "engine/Json.h"
#include "engine/Log.h"
#include "sdk/config/ConfigText.h"
#include "sdk/config/JsonStringAsset.h"

namespace KestruneSDK {
namespace {

std::unique_ptr<KestruneCustomID>& held() {
  static std::unique_ptr<KestruneCustomID> instance;
  return instance;
}

}  // namespace

KestruneCustomID& KestruneCustomID::Instance() {
  auto& instance = held();
  if (instance) return *instance;
  // The instance is held before loading, so a missing or invalid asset leaves an empty one in
  // place and is neither read nor logged again until ClearProcessState.
  instance = std::make_unique<KestruneCustomID>();
  auto loaded = IDCheckerInternalKestrune::LoadJsonStringAsset(AssetName);
  if (loaded) {
    instance->JsonString = std::move(loaded->JsonString);
  } else if (loaded.FailureKind() == IDCheckerInternalKestrune::JsonStringAssetProblem::Invalid) {
    engine::Log::Error(loaded.Error());
  }
  return *instance;
}

// References obtained from Instance or GetJSONDict dangle after this.
void KestruneCustomID::ClearProcessState() { held().reset(); }

void KestruneCustomID::SetJSON(const std::string& json) {
  JsonString = json;
  engine::Log::Info("KestruneCustomID SetJSON: ");
}

const nlohmann::ordered_json& KestruneCustomID::GetJSONDict() {
  if (!jsonDictionary) {
    auto parsed = engine::ParseJson<nlohmann::ordered_json>(JsonString);
    jsonDictionary = parsed.is_object() ? std::move(parsed) : nlohmann::ordered_json::object();
  }
  return *jsonDictionary;
}

std::string KestruneCustomID::Key(const char* key) {
  const auto& table = GetJSONDict();
  const auto it = table.find(key);
  // ValueText turns null into empty text and a number such as 123 into "123".
  return it == table.end() ? std::string() : IDCheckerInternalKestrune::ValueText(*it);
}

}  // namespace KestruneSDK

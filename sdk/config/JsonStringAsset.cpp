/*
 * Converts between a settings file and a JsonStringAsset. Loading accepts "JsonString" as text or
 * as any JSON value and flattens both to text; saving embeds the text only if it parses as an
 * object. An object's own spacing is therefore not kept over a save and a load.
 */
#include "sdk/config/JsonStringAsset.h"

#include "engine/Files.h"
#include "engine/Json.h"
#include "engine/SettingsAssets.h"

namespace IDCheckerInternalKestrune {

using engine::Json;

engine::Result<JsonStringAsset, JsonStringAssetProblem> LoadJsonStringAsset(const std::string& name) {
  const auto text = engine::LoadSettingsAssetText(name);
  // Missing has its own kind so that a caller can treat an absent asset as normal and report only
  // an invalid one.
  if (!text) return engine::Failure("", JsonStringAssetProblem::Missing);
  const auto invalid = [&name](const std::string& why) {
    return engine::Failure("Settings asset " + name + " " + why, JsonStringAssetProblem::Invalid);
  };
  const Json parsed = engine::ParseJson<Json>(*text);
  if (parsed.is_discarded()) return invalid("is not JSON");
  if (!parsed.is_object()) return invalid("is not a JSON object");
  JsonStringAsset asset;
  // An absent or null "JsonString" is no error and leaves the text empty.
  if (const auto it = parsed.find("JsonString"); it != parsed.end() && !it->is_null()) {
    asset.JsonString = it->is_string() ? it->get<std::string>() : engine::ToJsonText(*it);
  }
  // An absent "logging" keeps the default of true, but an explicit null is rejected as not
  // boolean.
  if (const auto it = parsed.find("logging"); it != parsed.end()) {
    if (!it->is_boolean()) return invalid("has a \"logging\" that is not true or false");
    asset.logging = it->get<bool>();
  }
  return asset;
}

engine::Status SaveJsonStringAsset(const std::string& name, const JsonStringAsset& asset) {
  if (!engine::IsValidAssetName(name)) return engine::Failure("settings asset name \"" + name + "\" is not valid");
  Json file = Json::object();
  // A document goes in as JSON when the asset stays readable with it, one
  // level deeper; else as its text.
  const Json embedded = engine::ParseJson<Json>(asset.JsonString, engine::kMaxJsonDepth - 1);
  // The text {"a":1} is stored as an object, while "[1]", "12" or broken JSON stays a string.
  file["JsonString"] = embedded.is_object() ? embedded : Json(asset.JsonString);
  file["logging"] = asset.logging;
  std::string text;
  // Strict, unlike ToJsonText: the asset holds the server's text as it came,
  // or is not written.
  try {
    // dump throws on invalid UTF-8. It runs before the file is touched, so that failure leaves the
    // old asset as it was.
    text = file.dump(2) + "\n";
  } catch (const nlohmann::json::exception&) {
    return engine::Failure("the text of settings asset " + name + " is not UTF-8");
  }

  return engine::WriteFileReplacing(engine::ResourcesDirectory() / (name + ".json"), text);
}

}  // namespace IDCheckerInternalKestrune

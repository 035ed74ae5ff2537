#pragma once
// The settings asset "KestruneCustomID": custom ids for attribution SDKs,
// stored as resources/KestruneCustomID.json in the form of JsonStringAsset.h
// with "JsonString" a JSON object. Nothing at run time reads it. Main thread only.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Kestrune {
class SdkProcess;
}

namespace KestruneSDK {

class KestruneCustomID {
 public:
  static constexpr const char* AssetName = "KestruneCustomID";

  std::string JsonString;

  // The held asset, loaded on first use; an empty instance when it is missing.
  static KestruneCustomID& Instance();

  // Replaces the text in memory; the table built before stays.
  void SetJSON(const std::string& json);
  // The parsed text, built on first use and kept: an empty table when the text
  // is empty or not a JSON object.
  const nlohmann::ordered_json& GetJSONDict();

  // The text of one key, empty when it is missing, null or empty.
  std::string kochavaKey() { return Key("Kochava"); }
  std::string facebookKey() { return Key("Facebook"); }
  std::string appsFlyerKey() { return Key("AppsFlyer"); }
  std::string appsFlyerKeyDev() { return Key("AppsFlyerDev"); }
  std::string TenjinKey() { return Key("Tenjin"); }
  std::string KochavaAndroidKey() { return Key("Kochava_Android"); }
  std::string KochavaIOSKey() { return Key("Kochava_IOS"); }
  std::string KochavaEditorKey() { return Key("Kochava_Editor"); }

 private:
  // Drops the held asset; only the SDK's process state calls it.
  friend class Kestrune::SdkProcess;
  static void ClearProcessState();

  std::string Key(const char* key);
  std::optional<nlohmann::ordered_json> jsonDictionary;
};

}  // namespace KestruneSDK

#pragma once
// The settings asset "KestruneIDSettings" that carries the application's
// configuration text (its tokens). Stored as resources/KestruneIDSettings.json
// in the form of JsonStringAsset.h. Main thread only.
#include <string>

#include "engine/Result.h"

namespace IDCheckerInternalKestrune {

class KestruneIDSettings {
 public:
  static constexpr const char* AssetName = "KestruneIDSettings";
  static constexpr const char* AssetFolder = "Resources";
  static constexpr const char* AssetExtension = ".asset";

  std::string JsonString;
  bool logging = true;

  // The held settings; loads the asset on first use. A missing or unreadable
  // asset gives an empty instance in memory that is never saved.
  static KestruneIDSettings& Instance();
  // Drops the held instance; the next Instance() loads again.
  static void ResetInstance();

  static bool Logging();
  static void Logging(bool value);

  // Replaces the text in memory; the text itself is never logged.
  void SetJSON(const std::string& json);

  // Writes these settings to the asset file, for the tools; when the file
  // cannot be written the old file stays as it was.
  engine::Status Save() const;
};

}  // namespace IDCheckerInternalKestrune

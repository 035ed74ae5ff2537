#pragma once
// The storage form shared by the SDK's two configuration assets: a settings
// asset (resources/<name>.json) holding
//   {"JsonString": <the text, or the JSON value itself>, "logging": true}
// An embedded JSON value stands for its compact text, so the file stays
// readable; a string is taken as the text as it is. "logging" is optional.
#include <filesystem>
#include <optional>
#include <string>

namespace IDCheckerInternalKestrune {

struct JsonStringAsset {
  std::string JsonString;
  bool logging = true;
};

enum class JsonStringAssetState { Loaded, Missing, Invalid };

// Loads the asset. Invalid (not JSON, not an object, a "JsonString" that is
// neither text nor JSON, a "logging" that is not a boolean) is logged as an
// error naming the asset; Missing is not logged here.
JsonStringAssetState LoadJsonStringAsset(const std::string& name, JsonStringAsset& out);

// Writes the asset through a temporary file renamed over the old one, so a
// failed write leaves the old asset whole. A text that is a JSON object is
// embedded as an object. False with why set when it cannot be written.
bool SaveJsonStringAsset(const std::string& name, const JsonStringAsset& asset, std::string& why);

// Writes text to path through a temporary file beside it renamed over the
// old one. False with why set; the old file then stays as it was.
bool WriteFileReplacing(const std::filesystem::path& path, const std::string& text, std::string& why);

}  // namespace IDCheckerInternalKestrune

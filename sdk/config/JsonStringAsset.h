#pragma once
// The storage form shared by the SDK's two configuration assets: a settings
// asset (resources/<name>.json) holding
//   {"JsonString": <the text, or the JSON value itself>, "logging": true}
// An embedded JSON value stands for its compact text, so the file stays
// readable; a string is taken as the text as it is. "logging" is optional.
#include <filesystem>
#include <string>

#include "engine/Result.h"

namespace IDCheckerInternalKestrune {

struct JsonStringAsset {
  std::string JsonString;
  bool logging = true;
};

enum class JsonStringAssetProblem { Missing, Invalid };

// Loads the asset. Invalid: not JSON, not an object, a "JsonString" that is
// neither text nor JSON, a "logging" that is not a boolean, with an error
// naming the asset; Missing carries no error text.
engine::Result<JsonStringAsset, JsonStringAssetProblem> LoadJsonStringAsset(const std::string& name);

// Writes the asset through a temporary file renamed over the old one, so a
// failed write leaves the old asset whole. A text that is a JSON object is
// embedded as an object.
engine::Status SaveJsonStringAsset(const std::string& name, const JsonStringAsset& asset);

}  // namespace IDCheckerInternalKestrune

#pragma once
// Settings assets: JSON files in the resources folder, loaded by name. The
// build installs the folder beside the binary; the program finds it there at
// run time unless told another folder.
// Threads: any thread may call these.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

// The folder set by SetResourcesDirectory, else "resources" beside the
// running executable.
std::filesystem::path ResourcesDirectory();
// For a --resources DIR flag; an empty path goes back to the default.
void SetResourcesDirectory(std::filesystem::path directory);

// A name that stays inside the folder: letters, digits, '_', '-' and '.',
// not starting with '.'.
bool IsValidAssetName(const std::string& name);

// The text of <resources>/<name>.json; none when the asset is missing or the
// name is not valid.
std::optional<std::string> LoadSettingsAssetText(const std::string& name);
// The parsed asset; none when it is missing, the name is not valid or the
// text is not JSON (logged as an error).
std::optional<nlohmann::json> LoadSettingsAsset(const std::string& name);
// The parsed asset when it is a JSON object; none as LoadSettingsAsset, or
// when it is another kind of value (logged as an error).
std::optional<nlohmann::json> LoadSettingsObject(const std::string& name);
// The text under key in settings, the asset `name` as LoadSettingsObject
// answered; empty when there are no settings, the key is missing (or null),
// or the value is not text (logged as an error).
std::string SettingText(const std::optional<nlohmann::json>& settings, const std::string& name,
                        const std::string& key);
// SettingText of the asset `name`.
std::string SettingsAssetText(const std::string& name, const std::string& key);

}  // namespace engine

/*
 * Turns a settings asset's name into text, then a parsed document, then an object, then one
 * string, each loader building on the one before. A failure is logged at the step that finds it
 * and passed up as none, so the later steps add no second message. The chosen folder is the only
 * state that changes between calls; no asset is cached, so each load reads its file again.
 */
#include "engine/SettingsAssets.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include "engine/Files.h"
#include "engine/Json.h"
#include "engine/Log.h"

namespace engine {
namespace {

// Settings assets are small; a token asset carries a configuration document.
constexpr std::size_t kMaxSettingsAssetBytes = 8 << 20;

std::mutex directoryMutex;
std::filesystem::path chosenDirectory;

std::filesystem::path ExecutableDirectory() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without a readable /proc link the working directory stands in for the executable's folder.
  if (error) return std::filesystem::current_path(error);
  return exe.parent_path();
}

}  // namespace

std::filesystem::path ResourcesDirectory() {
  {
    std::lock_guard lock(directoryMutex);
    if (!chosenDirectory.empty()) return chosenDirectory;
  }
  // Worked out once, on the first call that finds no chosen folder; later calls reuse it.
  static const std::filesystem::path beside = ExecutableDirectory() / "resources";
  return beside;
}

void SetResourcesDirectory(std::filesystem::path directory) {
  std::lock_guard lock(directoryMutex);
  chosenDirectory = std::move(directory);
}

bool IsValidAssetName(const std::string& name) {
  // With '/' refused below, refusing a leading '.' rules out ".." and hidden files; "a..b" passes
  // as a plain file name.
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // The range test comes first because isalnum depends on the locale for bytes from 0x80 up.
    return u < 0x80 && (std::isalnum(u) || c == '_' || c == '-' || c == '.');
  });
}

std::optional<std::string> LoadSettingsAssetText(const std::string& name) {
  ENGINE_FAIL_IF(!IsValidAssetName(name), Error, "Settings asset name \"" + name + "\" is not valid", std::nullopt);
  FileText read = ReadWholeFile(ResourcesDirectory() / (name + ".json"), kMaxSettingsAssetBytes);
  // A missing asset is an ordinary answer and stays silent.
  if (!read && read.FailureKind() != FileProblem::Missing) {
    Log::Error("Settings asset " + name + " could not be read: " + read.Error());
  }
  return std::move(read).Take();
}

std::optional<nlohmann::json> LoadSettingsAsset(const std::string& name) {
  auto text = LoadSettingsAssetText(name);
  if (!text) return std::nullopt;
  auto parsed = engine::ParseJson<nlohmann::json>(*text);
  // The text "null" is valid JSON and passes here; LoadSettingsObject refuses it.
  ENGINE_FAIL_IF(parsed.is_discarded(), Error, "Settings asset " + name + " is not JSON", std::nullopt);
  return parsed;
}

std::optional<nlohmann::json> LoadSettingsObject(const std::string& name) {
  auto settings = LoadSettingsAsset(name);
  if (!settings) return std::nullopt;
  ENGINE_FAIL_IF(!settings->is_object(), Error, "Settings asset " + name + " is not a JSON object", std::nullopt);
  return settings;
}

std::string SettingText(const std::optional<nlohmann::json>& settings, const std::string& name,
                        const std::string& key) {
  if (!settings) return {};
  const auto it = settings->find(key);
  if (it == settings->end() || it->is_null()) return {};
  // Nothing is converted: {"port": 5} asked for "port" logs an error and gives empty text.
  ENGINE_FAIL_IF(!it->is_string(), Error, "Settings asset " + name + ": \"" + key + "\" is not text", std::string());
  return it->get<std::string>();
}

std::string SettingsAssetText(const std::string& name, const std::string& key) {
  return SettingText(LoadSettingsObject(name), name, key);
}

}  // namespace engine

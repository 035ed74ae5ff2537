/*
 * Reads the preference store of one data directory and prints its entries, after removing the
 * privacy answers if asked to. The two ways in differ: a plain listing goes through ReadStored,
 * while --forget-consent opens the store itself to change it and then lists what is left. Both
 * fill the same map, so the printing below is shared and comes out in key order.
 */
#include "app/PrefsCommand.h"
#include "app/ToolCommandLine.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/Options.h"
#include "engine/Json.h"
#include "engine/KeyValueStore.h"
#include "engine/Log.h"
#include "sdk/ads/PrivacyKeys.h"

namespace {

constexpr const char* kUsage =
    "usage: cubeflow prefs [--data-dir DIR] [--forget-consent]\n"
    "\n"
    "Prints every stored preference, one JSON object per line.\n"
    "  --data-dir DIR     the data directory (default: the user's data directory)\n"
    "  --forget-consent   remove the privacy answers, so the next start asks again\n";

int UsageError(const std::string& message) { return ToolUsageError("prefs", kUsage, message); }

}  // namespace

int RunPrefsCommand(int argc, char** argv) {
  std::optional<std::string> dataDirFlag;
  bool forget = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    // Stays a success unless TakeDataDir replaces it, so the check at the end of the loop passes
    // after --forget-consent.
    engine::Status taken;
    if (arg == "--data-dir") {
      taken = TakeDataDir(argc, argv, i, dataDirFlag);
    } else if (arg == "--forget-consent") {
      if (forget) return UsageError("--forget-consent is given twice");
      forget = true;
    } else if (PrintedHelp(arg, kUsage)) {
      return 0;
    } else {
      return UsageError("unknown argument " + arg);
    }
    if (!taken) return UsageError(taken.Error());
  }
  const std::string dataDir = dataDirFlag.value_or(DefaultDataDir());

  // Reading never creates a data directory or a store that is not there.
  std::error_code ec;
  // With the error_code form a path that cannot be examined counts as absent instead of throwing.
  if (!std::filesystem::exists(std::filesystem::path(dataDir) / "prefs.db", ec)) {
    std::fprintf(stderr, "cubeflow prefs: no preferences stored in %s\n", dataDir.c_str());
    // With nothing stored there are no answers to forget, so that request is already met; a
    // listing has failed to find its input.
    return forget ? 0 : 1;
  }
  std::map<std::string, engine::KeyValueStore::Value> entries;
  if (forget) {
    engine::KeyValueStore store{std::filesystem::path(dataDir)};
    if (!store.IsPersistent()) {
      std::fprintf(stderr, "cubeflow prefs: cannot open the preferences in %s\n", dataDir.c_str());
      return 1;
    }
    for (const char* key : Kestrune::PrivacyKeys::kAll) store.DeleteKey(key);
    // Asked again because the store may stop being persistent during the deletions; the answers
    // could then still be on disk, and success must not be reported.
    if (!store.IsPersistent()) {
      std::fprintf(stderr, "cubeflow prefs: the privacy answers could not be removed from %s\n", dataDir.c_str());
      return 1;
    }
    entries = store.Entries();
  } else {
    // Only reads: nothing on disk changes, and a read-only directory serves.
    auto stored = engine::KeyValueStore::ReadStored(dataDir);
    if (!stored) {
      std::fprintf(stderr, "cubeflow prefs: %s\n", stored.Error().c_str());
      return 1;
    }
    entries = std::move(stored).Value();
  }
  for (const auto& [key, value] : entries) {
    // The ordered JSON type keeps key, type and value in the order they are added.
    nlohmann::ordered_json line{{"key", key}};
    if (const int* number = std::get_if<int>(&value)) {
      line["type"] = "int";
      line["value"] = *number;
    } else {
      line["type"] = "string";
      line["value"] = std::get<std::string>(value);
    }
    std::printf("%s\n", engine::ToJsonText(line).c_str());
  }
  std::fflush(stdout);
  return 0;
}

#pragma once
// What the fuzz targets share: a property check that stops the run, a quiet
// log, a reference reading of JSON, and a scratch folder of the process (in
// memory when /dev/shm exists).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "engine/Log.h"

// A property that must hold for every input; a failure is a finding, told
// with the property that failed.
#define FUZZ_CHECK(holds)                                                                     \
  do {                                                                                        \
    if (!(holds)) {                                                                           \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #holds); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (false)

namespace fuzz {

// Log lines go nowhere, so the fuzzer's own output stays readable and fast;
// FUZZ_LOG=1 keeps them, to see what the program said about a finding.
inline void QuietLog() {
  static const bool quiet = [] {
    const char* keep = std::getenv("FUZZ_LOG");
    if (!keep || std::string(keep) != "1") engine::Log::SetStderrSink(false);
    return true;
  }();
  (void)quiet;
}

// Whether value nests arrays and objects more than depth deep.
template <class Value>
bool DeeperThan(const Value& value, int depth) {
  if (!value.is_structured()) return false;
  if (depth == 0) return true;
  for (const Value& inner : value) {
    if (DeeperThan(inner, depth - 1)) return true;
  }
  return false;
}

// text as the program takes JSON, told apart from its own reading: the
// parser's value, discarded when it nests deeper than engine::kMaxJsonDepth.
template <class Value>
Value JsonAsRead(std::string_view text) {
  Value value = Value::parse(text, nullptr, false);
  if (DeeperThan(value, engine::kMaxJsonDepth)) return Value(Value::value_t::discarded);
  return value;
}

// The whole file, or nothing when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline constexpr const char* kScratchPrefix = "cubeflow-fuzz-";

// Removes the scratch folders in base of processes that are gone: fork mode
// kills its last children at the deadline, before they can remove their own.
inline void RemoveScratchOfEndedProcesses(const std::filesystem::path& base) {
  std::error_code ec;
  const std::string prefix = kScratchPrefix;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), ec);
  }
}

// A folder of this process, made empty on first use and removed at exit.
inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    const std::filesystem::path shm("/dev/shm");
    const auto base = std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
    RemoveScratchOfEndedProcesses(base);
    auto path = base / (kScratchPrefix + std::to_string(::getpid()));
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return path;
  }();
  return dir;
}

// Removes everything in folder, keeping the folder.
inline void Empty(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(entry, ec);
}

}  // namespace fuzz

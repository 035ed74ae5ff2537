#pragma once
// Build version numbers per bundle and platform, kept in an SQLite file. Each
// Next() hands out the following number exactly once, also when several
// threads or processes ask at the same time. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/SqliteFile.h"

namespace platform::configserver {

class VersionStore {
 public:
  // Opens or creates the file; nullptr with why set when it cannot be used.
  // A damaged file is reported and left alone: moving it aside would hand
  // out numbers again.
  static std::unique_ptr<VersionStore> Open(const std::filesystem::path& file, std::string& why);
  VersionStore(const VersionStore&) = delete;
  VersionStore& operator=(const VersionStore&) = delete;

  // The next number (1 for a new pair); none with why set when the file
  // refuses or the number would leave the 32-bit range.
  std::optional<std::int32_t> Next(const std::string& bundle, const std::string& platform, std::string& why);

 private:
  VersionStore() = default;
  std::mutex mutex_;
  engine::sqlite_file::Connection db_;
};

}  // namespace platform::configserver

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

#include "engine/Result.h"
#include "engine/SqliteFile.h"

namespace platform::configserver {

class VersionStore {
 public:
  // Opens or creates the file, or says why it cannot be used. A damaged
  // file is reported and left alone: moving it aside would hand out numbers
  // again.
  static engine::Result<std::unique_ptr<VersionStore>> Open(const std::filesystem::path& file);
  VersionStore(const VersionStore&) = delete;
  VersionStore& operator=(const VersionStore&) = delete;

  // The next number (1 for a new pair); fails when the file refuses or the
  // number would leave the 32-bit range.
  engine::Result<std::int32_t> Next(const std::string& bundle, const std::string& platform);

 private:
  VersionStore() = default;
  std::mutex mutex_;
  engine::sqlite_file::Connection db_;
};

}  // namespace platform::configserver

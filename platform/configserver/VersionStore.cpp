#include "platform/configserver/VersionStore.h"

#include <sqlite3.h>

#include <limits>

#include "engine/SqliteFile.h"

namespace platform::configserver {

std::unique_ptr<VersionStore> VersionStore::Open(const std::filesystem::path& file, std::string& why) {
  const std::string where = file.string() + ": ";
  if (engine::sqlite_file::HasForeignHeader(file)) {
    why = where + "not an SQLite database";
    return nullptr;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    why = where + engine::sqlite_file::Failure(db, rc);
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  rc = engine::sqlite_file::Exec(db,
                                 "CREATE TABLE IF NOT EXISTS versions ("
                                 " bundle TEXT NOT NULL, platform TEXT NOT NULL, version INTEGER NOT NULL,"
                                 " PRIMARY KEY (bundle, platform))");
  if (rc != SQLITE_OK) {
    why = where + engine::sqlite_file::Failure(db, rc);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<VersionStore>(new VersionStore(db));
}

VersionStore::~VersionStore() { sqlite3_close(db_); }

std::optional<std::int32_t> VersionStore::Next(const std::string& bundle, const std::string& platform,
                                               std::string& why) {
  // One statement, so the increment is atomic across connections too; the
  // WHERE keeps a full counter where it is.
  static constexpr const char* kSql =
      "INSERT INTO versions (bundle, platform, version) VALUES (?1, ?2, 1)"
      " ON CONFLICT (bundle, platform) DO UPDATE SET version = version + 1 WHERE version < ?3"
      " RETURNING version";
  std::lock_guard lock(mutex_);
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, kSql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, bundle.data(), static_cast<int>(bundle.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, platform.data(), static_cast<int>(platform.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 3, std::numeric_limits<std::int32_t>::max());
    rc = sqlite3_step(statement);
  }
  std::optional<std::int32_t> version;
  if (rc == SQLITE_ROW) {
    version = static_cast<std::int32_t>(sqlite3_column_int64(statement, 0));
  } else if (rc == SQLITE_DONE) {
    why = "the version of this bundle and platform has reached the largest 32-bit number";
  } else {
    why = engine::sqlite_file::Failure(db_, rc);
  }
  sqlite3_finalize(statement);
  return version;
}

}  // namespace platform::configserver

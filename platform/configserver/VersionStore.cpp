#include "platform/configserver/VersionStore.h"

#include <sqlite3.h>

#include <limits>

namespace platform::configserver {

namespace sf = engine::sqlite_file;

engine::Result<std::unique_ptr<VersionStore>> VersionStore::Open(const std::filesystem::path& file) {
  const std::string where = file.string() + ": ";
  if (sf::HasForeignHeader(file)) return engine::Failure(where + "not an SQLite database");
  std::unique_ptr<VersionStore> store(new VersionStore());
  sf::Connection& db = store->db_;
  int rc = db.Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db.get(), 5000);
    rc = sf::Exec(db.get(),
                  "CREATE TABLE IF NOT EXISTS versions ("
                  " bundle TEXT NOT NULL, platform TEXT NOT NULL, version INTEGER NOT NULL,"
                  " PRIMARY KEY (bundle, platform))");
  }
  if (rc != SQLITE_OK) return engine::Failure(where + sf::ErrorText(db.get(), rc));
  return store;
}

engine::Result<std::int32_t> VersionStore::Next(const std::string& bundle, const std::string& platform) {
  // One statement, so the increment is atomic across connections too; the
  // WHERE keeps a full counter where it is.
  static constexpr const char* kSql =
      "INSERT INTO versions (bundle, platform, version) VALUES (?1, ?2, 1)"
      " ON CONFLICT (bundle, platform) DO UPDATE SET version = version + 1 WHERE version < ?3"
      " RETURNING version";
  std::lock_guard lock(mutex_);
  sf::Statement statement;
  int rc = statement.Prepare(db_.get(), kSql);
  if (rc == SQLITE_OK) {
    statement.BindText(1, bundle);
    statement.BindText(2, platform);
    statement.BindInt64(3, std::numeric_limits<std::int32_t>::max());
    rc = statement.Step();
  }
  if (rc == SQLITE_ROW) return static_cast<std::int32_t>(sqlite3_column_int64(statement.get(), 0));
  if (rc == SQLITE_DONE) {
    return engine::Failure("the version of this bundle and platform has reached the largest 32-bit number");
  }
  return engine::Failure(sf::ErrorText(db_.get(), rc));
}

}  // namespace platform::configserver

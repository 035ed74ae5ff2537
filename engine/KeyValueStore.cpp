/*
 * Keeps preferences in a map that answers the reads, and carries each set and delete on to an
 * SQLite table. Opening fills the map from the file and prepares one statement for writing and one
 * for deleting. Changes go to the map first, so a failed write costs persistence but not the value
 * in this process. ReadStored loads through the same row reader over a connection of its own,
 * without a store object.
 */
#include "engine/KeyValueStore.h"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>
#include <utility>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/SqliteFile.h"
#include "engine/SqliteKeptLog.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace sqlite_file;

constexpr const char* kFileName = "prefs.db";
// The schema this build writes; files from before versions were kept have
// the same table at version 0.
constexpr int kSchemaVersion = 1;
// The value column has no declared type, so SQLite keeps each value in the type it was bound with.
// LoadFrom depends on this: the string "12" comes back as text and the number 12 as an integer.
constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID;";

// Log lines, schema and checks of the file.
StoreFormat Format() {
  StoreFormat format = FormatOf(
      {.prefix = "KeyValueStore: ", .kind = "a preferences store", .fresh = "database",
       .memoryOnly = "; preferences are kept in memory only"},
      kSchemaVersion, kTables);
  // The whole check, not the quick one: keys out of order pass the quick
  // check, and then a set or a delete misses the row it means. The file is
  // small.
  format.check = "PRAGMA integrity_check(1)";
  // The log (and its index) stays for the next start, emptied in place.
  format.vfs = KeptLogVfsName();
  format.keptLogBytes = kKeptLogBytes;
  return format;
}

}  // namespace

KeyValueStore::KeyValueStore() = default;

KeyValueStore::KeyValueStore(const std::filesystem::path& dataDir) {
  const Status made = MakeDirectories(dataDir);
  // Returning here leaves db_ empty, which is what makes Put and DeleteKey stop after the map and
  // IsPersistent answer false.
  ENGINE_FAIL_IF(!made, Error,
                 "KeyValueStore: cannot create data directory " + dataDir.string() + ": " + made.Error() +
                     "; preferences are kept in memory only");
  // The callback answers with an SQLite code. Values and statements are built in locals and moved
  // into the members only once everything has succeeded, so a failed attempt leaves the store's
  // members as they were.
  OpenOrRecover(dataDir / kFileName, Format(), db_, [this](sqlite3* db) {
    Result<std::map<std::string, Value>> values = LoadFrom(db);
    if (!values) {
      const int rc = sqlite3_errcode(db);
      // LoadFrom has failed even if the connection shows no error by now, so SQLITE_OK must not be
      // passed on as the result.
      return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    }
    Statement put;
    Statement erase;
    // A value the file holds already (of the same type) is not written again;
    // the file is asked, since another process may have set it since.
    int rc = put.Prepare(db,
                         "INSERT INTO prefs (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE "
                         "SET value = excluded.value WHERE value IS NOT excluded.value",
                         true);
    if (rc == SQLITE_OK) rc = erase.Prepare(db, "DELETE FROM prefs WHERE key = ?1", true);
    if (rc != SQLITE_OK) return rc;
    values_ = std::move(values).Value();
    put_ = std::move(put);
    delete_ = std::move(erase);
    return SQLITE_OK;
  });
}

KeyValueStore::~KeyValueStore() = default;

Result<std::map<std::string, KeyValueStore::Value>> KeyValueStore::ReadStored(const fs::path& dataDir) {
  const fs::path file = dataDir / kFileName;
  std::error_code ec;
  // exists() is false both for a missing file and for a failed query; only ec tells them apart.
  // Missing means no preferences yet, while a failed query is an error.
  if (!fs::exists(file, ec)) {
    if (!ec) return std::map<std::string, Value>();
    return engine::Failure("cannot read " + file.string() + ": " + ec.message());
  }
  if (HasForeignHeader(file)) {
    return engine::Failure(file.string() + " is corrupt (file is not a database); the next start moves it aside");
  }
  ReadingConnection reading;
  if (const auto opened = reading.Open(file); !opened) {
    return engine::Failure("cannot read " + file.string() + ": " + opened.Error());
  }
  const auto schema = CompareSchema(reading.db(), kSchemaVersion, kTables);
  if (!schema) {
    return engine::Failure("cannot read " + file.string() + ": " + schema.Error() +
                           (IsCorruption(schema.FailureKind()) ? "; the next start moves it aside" : ""));
  }
  // A database without a schema reads like a missing file; the SELECT in LoadFrom would fail there
  // for want of the table.
  if (schema->match == SchemaMatch::Empty) return std::map<std::string, Value>();
  if (schema->match == SchemaMatch::Foreign) {
    return engine::Failure(file.string() + " is not a preferences store of ours (" + schema->difference +
                           "); the next start moves it aside");
  }
  auto values = LoadFrom(reading.db());
  if (!values) return engine::Failure("cannot read " + file.string() + ": " + values.Error());
  return values;
}

// Accepted rows go on with continue, while a break out of the switch reaches the warning below and
// skips just that row. The key is moved only on the accepting paths, so the warning can still name
// it.
Result<std::map<std::string, KeyValueStore::Value>> KeyValueStore::LoadFrom(sqlite3* db) {
  std::map<std::string, Value> values;
  Statement rows;
  int rc = rows.Prepare(db, "SELECT key, value FROM prefs");
  sqlite3_stmt* stmt = rows.get();
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = rows.Step();
    if (rc != SQLITE_ROW) break;
    std::string key = rows.ColumnText(0);
    switch (sqlite3_column_type(stmt, 1)) {
      case SQLITE_INTEGER: {
        const sqlite3_int64 number = sqlite3_column_int64(stmt, 1);
        // SQLite integers have 64 bits. One outside int, such as 2147483648, is skipped with the
        // warning rather than narrowed to a different number.
        if (number >= INT_MIN && number <= INT_MAX) {
          values.insert_or_assign(std::move(key), static_cast<int>(number));
          continue;
        }
        break;
      }
      case SQLITE_TEXT:
        values.insert_or_assign(std::move(key), rows.ColumnText(1));
        continue;
      default:
        break;
    }
    Log::Warning("KeyValueStore: ignoring the stored value of " + key + ", it is neither an int nor a string");
  }
  // Only SQLITE_DONE means that every row was seen. A failed prepare skips the loop and also ends
  // here, and rows gathered before an error are dropped rather than returned as a partial set.
  if (rc != SQLITE_DONE) return engine::Failure(sqlite3_errmsg(db));
  return values;
}

int KeyValueStore::GetInt(const std::string& key, int def) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return def;
  // get_if gives null when the key holds a string, so the default is returned and no text is
  // parsed as a number.
  const int* value = std::get_if<int>(&found->second);
  return value ? *value : def;
}

std::string KeyValueStore::GetString(const std::string& key, const std::string& def) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return def;
  const std::string* value = std::get_if<std::string>(&found->second);
  return value ? *value : def;
}

void KeyValueStore::SetInt(const std::string& key, int value) { Put(key, value); }

void KeyValueStore::SetString(const std::string& key, const std::string& value) { Put(key, value); }

bool KeyValueStore::HasKey(const std::string& key) const { return values_.count(key) != 0; }

// Stores a value in the map and then in the file, if there is one. Setting a key with the other
// type replaces the old value and its type in both places.
void KeyValueStore::Put(const std::string& key, Value value) {
  // The value is moved into the map, so the binding below reads it from there. References to map
  // elements stay valid while the element exists.
  Value& stored = values_.insert_or_assign(key, std::move(value)).first->second;
  if (!db_) return;
  int rc = put_.BindText(1, key);
  if (rc == SQLITE_OK) {
    if (const int* number = std::get_if<int>(&stored)) {
      rc = put_.BindInt64(2, *number);
    } else {
      rc = put_.BindText(2, std::get<std::string>(stored));
    }
  }
  if (rc == SQLITE_OK) rc = put_.Step();
  // An upsert that finds the same value already stored changes nothing but still ends in
  // SQLITE_DONE, so it counts as a success.
  if (rc == SQLITE_DONE) {
    writes_.Recovered();
  } else {
    writes_.Fail([&] {
      return "KeyValueStore: cannot save " + key + ": " + sqlite_file::ErrorText(db_.get(), rc) + "; the value is kept in memory";
    });
  }
  // Needed after success and failure alike: SQLite refuses new bindings on a statement that has
  // been stepped and not reset, so the next Put would fail.
  put_.Reset();
}

// Deleting an absent key succeeds, since a DELETE that matches no row also ends in SQLITE_DONE.
// After a failed delete the key is gone from memory but its row remains, so a later load brings it
// back.
void KeyValueStore::DeleteKey(const std::string& key) {
  values_.erase(key);
  if (!db_) return;
  int rc = delete_.BindText(1, key);
  if (rc == SQLITE_OK) rc = delete_.Step();
  if (rc == SQLITE_DONE) {
    writes_.Recovered();
  } else {
    writes_.Fail([&] { return "KeyValueStore: cannot delete " + key + ": " + sqlite_file::ErrorText(db_.get(), rc); });
  }
  delete_.Reset();
}

}  // namespace engine

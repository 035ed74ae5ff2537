#include "engine/KeyValueStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>
#include <utility>

#include "engine/Log.h"
#include "engine/SqliteFile.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace sqlite_file;

constexpr const char* kFileName = "prefs.db";
// The schema this build writes; files from before versions were kept have
// the same table at version 0.
constexpr int kSchemaVersion = 1;
constexpr TableSchema kTables[] = {{"prefs", "key,value"}};

int BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

}  // namespace

KeyValueStore::KeyValueStore() = default;

KeyValueStore::KeyValueStore(const std::filesystem::path& dataDir) {
  const std::string memoryOnly = "; preferences are kept in memory only";
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  if (ec) {
    Log::Error("KeyValueStore: cannot create data directory " + dataDir.string() + ": " + ec.message() + memoryOnly);
    return;
  }
  const fs::path file = dataDir / kFileName;
  std::string why;
  OpenResult result = Open(file, why);
  if (result == OpenResult::Failed) {
    const std::string hint = UnwritableHint(file);
    Log::Error("KeyValueStore: cannot open " + file.string() + ": " + why + (hint.empty() ? "" : "; " + hint) +
               memoryOnly);
    return;
  }
  if (result == OpenResult::Corrupt || result == OpenResult::NotOurs) {
    const std::string problem = "KeyValueStore: " + file.string() +
                                (result == OpenResult::Corrupt ? " is corrupt (" : " is not a preferences store of ours (") +
                                why + ")";
    const fs::path aside = MoveAside(file, why);
    if (aside.empty()) {
      Log::Error(problem + " and could not be moved aside, " + why + memoryOnly);
      return;
    }
    result = Open(file, why);
    if (result != OpenResult::Ok) {
      Log::Error(problem + "; moved it to " + aside.string() + " but cannot create a new database: " + why +
                 memoryOnly);
      return;
    }
    Log::Error(problem + "; moved it to " + aside.string() + " and started a new database");
  }
}

KeyValueStore::~KeyValueStore() { Close(); }

KeyValueStore::OpenResult KeyValueStore::Open(const std::filesystem::path& file, std::string& why) {
  auto fail = [&](int rc) {
    why = db_ ? Failure(db_, rc) : sqlite3_errstr(rc);
    Close();
    values_.clear();
    return IsCorruption(rc) || IsUnusableFile(rc) ? OpenResult::Corrupt : OpenResult::Failed;
  };

  if (HasForeignHeader(file)) {
    why = "file is not a database";
    return OpenResult::Corrupt;
  }
  int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  // Until the file is known to be sound, closing must not checkpoint a
  // write-ahead log into it: a corrupt file is kept exactly as found.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db_, 2000);

  // The whole check, not the quick one: keys out of order pass the quick
  // check, and then a set or a delete misses the row it means. The file is
  // small.
  std::string answer;
  rc = QueryText(db_, "PRAGMA integrity_check(1)", answer);
  if (rc != SQLITE_OK) return fail(rc);
  if (answer != "ok") {
    Close();
    values_.clear();
    std::replace(answer.begin(), answer.end(), '\n', ' ');
    why = "integrity check: " + answer;
    return OpenResult::Corrupt;
  }
  // Before anything is written: a file that is not ours is kept as found.
  SchemaMatch schema = SchemaMatch::Empty;
  rc = CompareSchema(db_, kSchemaVersion, kTables, std::size(kTables), schema, why);
  if (rc != SQLITE_OK) return fail(rc);
  if (schema == SchemaMatch::Foreign) {
    Close();
    values_.clear();
    return OpenResult::NotOurs;
  }
  if (sqlite3_db_readonly(db_, "main") == 1) {
    Close();
    // In a place that can be written, only the file's header can say so.
    const bool writablePlace = UnwritableHint(file).empty();
    why = writablePlace ? "its header allows reading only" : "the file is read-only";
    return writablePlace ? OpenResult::Corrupt : OpenResult::Failed;
  }

  rc = QueryText(db_, "PRAGMA journal_mode=WAL", answer);
  if (rc != SQLITE_OK) return fail(rc);
  if (answer != "wal") Log::Warning("KeyValueStore: write-ahead log unavailable, journal mode is " + answer);
  // Each commit reaches the operating system before the set returns, which is
  // what surviving the death of the process takes; syncing to the device on
  // every commit would only add power-loss safety at many times the cost.
  rc = Exec(db_, "PRAGMA synchronous=NORMAL");
  if (rc != SQLITE_OK) return fail(rc);
  if (schema == SchemaMatch::Empty) {
    rc = Exec(db_,
              "BEGIN IMMEDIATE;"
              "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID;"
              "PRAGMA user_version=1;"
              "COMMIT");
    if (rc != SQLITE_OK) Exec(db_, "ROLLBACK");
  } else if (schema == SchemaMatch::KnownOlder) {
    rc = Exec(db_, "PRAGMA user_version=1");
  }
  if (rc != SQLITE_OK) return fail(rc);

  if (!Load(why)) {
    rc = sqlite3_errcode(db_);
    return fail(rc == SQLITE_OK ? SQLITE_ERROR : rc);
  }
  rc = sqlite3_prepare_v3(db_, "INSERT OR REPLACE INTO prefs (key, value) VALUES (?1, ?2)", -1,
                          SQLITE_PREPARE_PERSISTENT, &putStmt_, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  rc = sqlite3_prepare_v3(db_, "DELETE FROM prefs WHERE key = ?1", -1, SQLITE_PREPARE_PERSISTENT, &deleteStmt_,
                          nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return OpenResult::Ok;
}

bool KeyValueStore::Load(std::string& why) { return LoadFrom(db_, values_, why); }

std::optional<std::map<std::string, KeyValueStore::Value>> KeyValueStore::ReadStored(const fs::path& dataDir,
                                                                                      std::string& error) {
  const fs::path file = dataDir / kFileName;
  std::map<std::string, Value> values;
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (!ec) return values;
    error = "cannot read " + file.string() + ": " + ec.message();
    return std::nullopt;
  }
  if (HasForeignHeader(file)) {
    error = file.string() + " is corrupt (file is not a database); the next start moves it aside";
    return std::nullopt;
  }
  ReadingConnection reading;
  std::string why;
  if (reading.Open(file, why) != ReadingConnection::Result::Ok) {
    error = "cannot read " + file.string() + ": " + why;
    return std::nullopt;
  }
  SchemaMatch schema = SchemaMatch::Empty;
  const int rc = CompareSchema(reading.db(), kSchemaVersion, kTables, std::size(kTables), schema, why);
  if (rc != SQLITE_OK) {
    error = "cannot read " + file.string() + ": " + why + (IsCorruption(rc) ? "; the next start moves it aside" : "");
    return std::nullopt;
  }
  if (schema == SchemaMatch::Empty) return values;
  if (schema == SchemaMatch::Foreign) {
    error = file.string() + " is not a preferences store of ours (" + why + "); the next start moves it aside";
    return std::nullopt;
  }
  if (!LoadFrom(reading.db(), values, why)) {
    error = "cannot read " + file.string() + ": " + why;
    return std::nullopt;
  }
  return values;
}

bool KeyValueStore::LoadFrom(sqlite3* db, std::map<std::string, Value>& values, std::string& why) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT key, value FROM prefs", -1, &stmt, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) break;
    const auto* keyText = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
    std::string key(keyText ? keyText : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    switch (sqlite3_column_type(stmt, 1)) {
      case SQLITE_INTEGER: {
        const sqlite3_int64 number = sqlite3_column_int64(stmt, 1);
        if (number >= INT_MIN && number <= INT_MAX) {
          values.insert_or_assign(std::move(key), static_cast<int>(number));
          continue;
        }
        break;
      }
      case SQLITE_TEXT: {
        const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, 1));
        values.insert_or_assign(std::move(key),
                                 std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 1))));
        continue;
      }
      default:
        break;
    }
    Log::Warning("KeyValueStore: ignoring the stored value of " + key + ", it is neither an int nor a string");
  }
  if (rc != SQLITE_DONE) why = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

void KeyValueStore::Close() {
  sqlite3_finalize(putStmt_);
  sqlite3_finalize(deleteStmt_);
  putStmt_ = nullptr;
  deleteStmt_ = nullptr;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

int KeyValueStore::GetInt(const std::string& key, int def) const {
  const auto found = values_.find(key);
  if (found == values_.end()) return def;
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

void KeyValueStore::Put(const std::string& key, Value value) {
  Value& stored = values_.insert_or_assign(key, std::move(value)).first->second;
  if (!db_) return;
  int rc = BindText(putStmt_, 1, key);
  if (rc == SQLITE_OK) {
    if (const int* number = std::get_if<int>(&stored)) {
      rc = sqlite3_bind_int(putStmt_, 2, *number);
    } else {
      rc = BindText(putStmt_, 2, std::get<std::string>(stored));
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(putStmt_);
  if (rc != SQLITE_DONE) {
    Log::Error("KeyValueStore: cannot save " + key + ": " + Failure(db_, rc) + "; the value is kept in memory");
  }
  sqlite3_reset(putStmt_);
  sqlite3_clear_bindings(putStmt_);
}

void KeyValueStore::DeleteKey(const std::string& key) {
  values_.erase(key);
  if (!db_) return;
  int rc = BindText(deleteStmt_, 1, key);
  if (rc == SQLITE_OK) rc = sqlite3_step(deleteStmt_);
  if (rc != SQLITE_DONE) Log::Error("KeyValueStore: cannot delete " + key + ": " + Failure(db_, rc));
  sqlite3_reset(deleteStmt_);
  sqlite3_clear_bindings(deleteStmt_);
}

}  // namespace engine

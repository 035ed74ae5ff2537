#pragma once
// Persistent preferences: integers and strings under string keys, kept in
// SQLite (WAL mode) and written through on every set, so a value survives the
// process being killed as soon as its set returns. Reads come from memory.
// Not thread-safe: one thread (the main thread) uses a store.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "engine/RepeatedFailure.h"
#include "engine/Result.h"
#include "engine/SqliteFile.h"

struct sqlite3;

namespace engine {

class KeyValueStore {
 public:
  // Memory only.
  KeyValueStore();
  // Opens or creates "prefs.db" in dataDir, creating the directory if needed.
  // A corrupt file, or one whose schema is not ours (another program's, or
  // a version this build does not know), is reported on the log, moved aside
  // as found (with its -wal, -shm and -journal files) and replaced by a fresh
  // database; a file of an older version is migrated. A location that
  // cannot be used is reported and the store keeps its values in memory.
  explicit KeyValueStore(const std::filesystem::path& dataDir);
  ~KeyValueStore();
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  // A missing key, or a value stored with the other type, reads as def.
  int GetInt(const std::string& key, int def = 0) const;
  std::string GetString(const std::string& key, const std::string& def = "") const;
  void SetInt(const std::string& key, int value);
  void SetString(const std::string& key, const std::string& value);
  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);

  // Every key with its value, in key order.
  using Value = std::variant<int, std::string>;
  const std::map<std::string, Value>& Entries() const { return values_; }

  // The values stored in dataDir, read without changing anything on disk
  // (also in a read-only directory). A missing file reads as empty; fails
  // when the file is damaged, not ours or unreadable.
  static Result<std::map<std::string, Value>> ReadStored(const std::filesystem::path& dataDir);

  // True while values reach the database file.
  bool IsPersistent() const { return static_cast<bool>(db_); }

 private:
  void Put(const std::string& key, Value value);
  // The values of the prefs table of db.
  static Result<std::map<std::string, Value>> LoadFrom(sqlite3* db);

  std::map<std::string, Value> values_;
  // Saves and deletes that fail (a full disk fails them all): one line when
  // they start failing, one with the count when they work again.
  RepeatedFailure writes_{"KeyValueStore: cannot save preferences"};
  // The statements go before the connection.
  sqlite_file::Connection db_;
  sqlite_file::Statement put_;
  sqlite_file::Statement delete_;
};

}  // namespace engine

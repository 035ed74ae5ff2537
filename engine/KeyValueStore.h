#pragma once
// Persistent preferences: integers and strings under string keys, kept in
// SQLite (WAL mode) and written through on every set.
#include <filesystem>
#include <map>
#include <string>
#include <variant>

struct sqlite3;

namespace engine {

class KeyValueStore {
 public:
  // Memory only.
  KeyValueStore();
  // Opens or creates "prefs.db" in dataDir. A database that cannot be opened
  // or is corrupt is reported on the log, a corrupt file is moved aside, and
  // the store keeps its values in memory.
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

  // True while values reach the database file.
  bool IsPersistent() const { return db_ != nullptr; }

 private:
  using Value = std::variant<int, std::string>;
  void Put(const std::string& key, const Value& value);

  std::map<std::string, Value> values_;
  sqlite3* db_ = nullptr;
};

}  // namespace engine

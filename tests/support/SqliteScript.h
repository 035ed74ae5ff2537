#pragma once
// Makes SQLite files the way other programs or older builds would, and reads
// their schema version, for the tests of stores that must tell them apart.
#include <sqlite3.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// Runs sql on the database at path (creating it); answers the error, empty when none.
inline std::string RunSql(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) error = sqlite3_errmsg(db);
  char* message = nullptr;
  if (error.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    error = message ? message : "failed";
  }
  sqlite3_free(message);
  sqlite3_close(db);
  return error;
}

// A store file as another program or another build of ours left it.
struct SchemaCase {
  const char* name;
  const char* sql;
  bool migrated;  // else moved aside as found
};

inline void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.name; }

// The files in dir whose names start with prefix, as "prefs.db.corrupt-".
inline std::vector<std::filesystem::path> FilesStartingWith(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// The user_version of the database at path; -1 when it cannot be read.
inline int UserVersion(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int version = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      version = sqlite3_column_int(stmt, 0);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return version;
}

#include "engine/SqliteFile.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <system_error>

namespace engine::sqlite_file {
namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 3> kCompanions = {"-wal", "-shm", "-journal"};

fs::path WithSuffix(const fs::path& file, const std::string& suffix) {
  fs::path result = file;
  result += suffix;
  return result;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string UtcStamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

bool IsCorruption(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool HasForeignHeader(const fs::path& file) {
  static constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) || ec) return false;
  const auto size = fs::file_size(file, ec);
  if (ec || size == 0) return false;
  char header[sizeof kMagic] = {};
  std::ifstream in(file, std::ios::binary);
  in.read(header, sizeof header);
  return in.gcount() != static_cast<std::streamsize>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0;
}

fs::path MoveAside(const fs::path& file, std::string& why) {
  const std::string stamp = ".corrupt-" + UtcStamp();
  fs::path target;
  for (int n = 0;; ++n) {
    target = WithSuffix(file, n == 0 ? stamp : stamp + "-" + std::to_string(n));
    bool taken = Exists(target);
    for (const char* companion : kCompanions) taken = taken || Exists(WithSuffix(target, companion));
    if (!taken) break;
  }
  std::error_code ec;
  fs::rename(file, target, ec);
  if (ec) {
    why = "cannot rename it: " + ec.message();
    return {};
  }
  for (const char* companion : kCompanions) {
    const fs::path from = WithSuffix(file, companion);
    if (!Exists(from)) continue;
    fs::rename(from, WithSuffix(target, companion), ec);
    if (ec) {
      // A stale companion would be replayed into the fresh database.
      why = "cannot rename " + from.string() + ": " + ec.message();
      return {};
    }
  }
  return target;
}

std::string Failure(sqlite3* db, int rc) {
  if (db && (sqlite3_errcode(db) & 0xff) == (rc & 0xff)) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

int CompareSchema(sqlite3* db, int version, const TableSchema* tables, int tableCount, SchemaMatch& match,
                  std::string& why) {
  std::string text;
  int rc = QueryText(db, "PRAGMA user_version", text);
  if (rc != SQLITE_OK) {
    why = Failure(db, rc);
    return rc;
  }
  const int stored = std::atoi(text.c_str());
  std::map<std::string, std::string> found;
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(db,
                          "SELECT m.name, group_concat(c.name, ',') FROM sqlite_schema AS m, pragma_table_info(m.name) AS c "
                          "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' GROUP BY m.name ORDER BY m.name",
                          -1, &stmt, nullptr);
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = sqlite3_step(stmt)) != SQLITE_ROW) break;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    const auto* columns = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    found[name ? name : ""] = columns ? columns : "";
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    why = Failure(db, rc);
    return rc;
  }
  if (stored == 0 && found.empty()) {
    match = SchemaMatch::Empty;
    return SQLITE_OK;
  }
  if (stored != 0 && stored != version) {
    match = SchemaMatch::Foreign;
    why = "schema version " + std::to_string(stored) + (stored > version ? ", newer than" : ", not") +
          " this program's " + std::to_string(version);
    return SQLITE_OK;
  }
  for (int i = 0; i < tableCount; ++i) {
    const auto it = found.find(tables[i].name);
    if (it == found.end() || it->second != tables[i].columns) {
      match = SchemaMatch::Foreign;
      why = it == found.end() ? std::string("no table ") + tables[i].name
                              : "table " + it->first + " has the columns " + it->second + ", not " + tables[i].columns;
      return SQLITE_OK;
    }
    found.erase(it);
  }
  if (!found.empty()) {
    match = SchemaMatch::Foreign;
    why = "a table of another program: " + found.begin()->first;
    return SQLITE_OK;
  }
  match = stored == version ? SchemaMatch::Current : SchemaMatch::KnownOlder;
  return SQLITE_OK;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

int QueryText(sqlite3* db, const char* sql, std::string& answer) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      answer = text ? text : "";
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      answer.clear();
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

}  // namespace engine::sqlite_file

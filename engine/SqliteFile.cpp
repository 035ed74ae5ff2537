#include "engine/SqliteFile.h"

#include <sqlite3.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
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

bool IsUnusableFile(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_NOMEM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_NOLFS:
      return false;
    default:
      return true;
  }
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

bool IsWriteLocked(const fs::path& file) {
  if (!Exists(file)) return false;
  // Opening reads nothing yet, so it takes no lock; SQLite's own check also
  // sees the locks of this process's other connections.
  sqlite3* db = nullptr;
  int reserved = 0;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_file* handle = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) == SQLITE_OK && handle &&
        handle->pMethods) {
      handle->pMethods->xCheckReservedLock(handle, &reserved);
    }
  }
  sqlite3_close(db);
  return reserved != 0;
}

std::string UnwritableHint(const fs::path& file) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (::access(dir.c_str(), W_OK) != 0) {
    return "the data directory " + dir.string() + " is not writable (" + file.filename().string() +
           " needs its -wal and -shm files beside it); make it writable or use another data directory";
  }
  if (Exists(file) && ::access(file.c_str(), W_OK) != 0) {
    return file.string() + " is not writable; make it writable or use another data directory";
  }
  return {};
}

namespace {

// A file: URI for path, with the query given.
std::string FileUri(const fs::path& path, const char* query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : fs::absolute(path).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + query;
}

}  // namespace

ReadingConnection::~ReadingConnection() {
  if (db_) sqlite3_close(db_);
  if (!copyDir_.empty()) {
    std::error_code ec;
    fs::remove_all(copyDir_, ec);
  }
}

ReadingConnection::Result ReadingConnection::Open(const fs::path& file, std::string& why) {
  const bool wal = Exists(WithSuffix(file, "-wal"));
  const bool shm = Exists(WithSuffix(file, "-shm"));
  const bool journal = Exists(WithSuffix(file, "-journal"));
  auto failed = [&](int rc) {
    why = Failure(db_, rc);
    sqlite3_close(db_);
    db_ = nullptr;
    return Result::Failed;
  };
  constexpr int kUriReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  if (wal && shm) {
    // Shared with a writer that is running, or was killed: its log index
    // is there to be read; nothing new is made.
    const int rc = sqlite3_open_v2(FileUri(file, "mode=ro").c_str(), &db_, kUriReadOnly, nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    sqlite3_busy_timeout(db_, 250);
    return Result::Ok;
  }
  if (!wal && !journal) {
    // Everything is in the file: read it without locks or companions.
    const int rc = sqlite3_open_v2(FileUri(file, "immutable=1").c_str(), &db_, kUriReadOnly, nullptr);
    return rc == SQLITE_OK ? Result::Ok : failed(rc);
  }
  // A log without an index: a program holding the file exclusively, or one
  // that was killed.
  if (IsWriteLocked(file)) {
    why = "in use by a running program";
    return Result::InUse;
  }
  std::string pattern = (fs::temp_directory_path() / "cubeflow-read-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    why = std::string("cannot make a private copy to read: ") + std::strerror(errno);
    return Result::Failed;
  }
  copyDir_ = pattern;
  const fs::path copy = copyDir_ / file.filename();
  std::error_code ec;
  fs::copy_file(file, copy, ec);
  for (const char* companion : {"-wal", "-journal"}) {
    if (!ec && Exists(WithSuffix(file, companion))) fs::copy_file(WithSuffix(file, companion), WithSuffix(copy, companion), ec);
  }
  if (ec) {
    why = "cannot make a private copy to read: " + ec.message();
    return Result::Failed;
  }
  const int rc = sqlite3_open_v2(copy.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
  return rc == SQLITE_OK ? Result::Ok : failed(rc);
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

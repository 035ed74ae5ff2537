#include "engine/SqliteFile.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/Log.h"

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

namespace {

// Up to size bytes from the start of file: none for an empty file, and a
// failure (its kind the errno, EINVAL for what is not a regular file) when
// it cannot be read. One open and one read: every store checks its header
// at every start.
Result<std::string, int> HeadOf(const fs::path& file, std::size_t size) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return engine::Failure(std::strerror(errno), errno);
  struct stat info {};
  std::string head(size, '\0');
  ssize_t got = -1;
  int error = EINVAL;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    do {
      got = ::pread(fd, head.data(), size, 0);
    } while (got < 0 && errno == EINTR);
    error = errno;
  }
  ::close(fd);
  if (got < 0) return engine::Failure(std::strerror(error), error);
  head.resize(static_cast<std::size_t>(got));
  return head;
}

}  // namespace

bool HasForeignHeader(const fs::path& file) {
  static constexpr char kMagic[] = "SQLite format 3";  // with its terminating zero
  // A file that cannot be read is not known to be foreign: opening the store
  // then fails and says why, and the file stays where it is.
  const Result<std::string, int> head = HeadOf(file, sizeof kMagic);
  return head && !head->empty() &&
         (head->size() != sizeof kMagic || std::memcmp(head->data(), kMagic, sizeof kMagic) != 0);
}

Result<fs::path> MoveAside(const fs::path& file) {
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
  if (ec) return engine::Failure("cannot rename it: " + ec.message());
  for (const char* companion : kCompanions) {
    const fs::path from = WithSuffix(file, companion);
    if (!Exists(from)) continue;
    fs::rename(from, WithSuffix(target, companion), ec);
    if (ec) {
      // A stale companion would be replayed into the fresh database.
      return engine::Failure("cannot rename " + from.string() + ": " + ec.message());
    }
  }
  return target;
}

std::string ErrorText(sqlite3* db, int rc) {
  if (db && (sqlite3_errcode(db) & 0xff) == (rc & 0xff)) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

namespace {

// The affinity SQLite gives a column of this declared type.
const char* AffinityOf(const char* declared) {
  std::string type = declared ? declared : "";
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  const auto has = [&type](const char* part) { return type.find(part) != std::string::npos; };
  if (has("INT")) return "INTEGER";
  if (has("CHAR") || has("CLOB") || has("TEXT")) return "TEXT";
  if (type.empty() || has("BLOB")) return "BLOB";
  if (has("REAL") || has("FLOA") || has("DOUB")) return "REAL";
  return "NUMERIC";
}

// A database's tables by name (those of SQLite's own aside), each with the
// CREATE text SQLite keeps of it (none in a damaged schema entry); its rc the
// failure's kind.
using Listing = std::map<std::string, std::optional<std::string>>;

Result<Listing, int> ListTables(sqlite3* db) {
  Statement listing;
  int rc = listing.Prepare(
      db, "SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  Listing tables;
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = listing.Step()) != SQLITE_ROW) break;
    std::optional<std::string> createText;
    if (sqlite3_column_type(listing.get(), 1) == SQLITE_TEXT) createText = listing.ColumnText(1);
    tables.emplace(listing.ColumnText(0), std::move(createText));
  }
  if (rc != SQLITE_DONE) return engine::Failure(ErrorText(db, rc), rc);
  return tables;
}

// The CREATE texts SQLite keeps of the tables createTables makes, by name:
// "CREATE TABLE " and the statement from the table's name on, as written
// (SQLite keeps no "IF NOT EXISTS"). Tables of these texts are ours without
// a look at their columns.
std::map<std::string, std::string> KeptTextsOf(std::string_view createTables) {
  constexpr std::string_view kCreate = "CREATE TABLE ";
  constexpr std::string_view kIfNew = "IF NOT EXISTS ";
  std::map<std::string, std::string> texts;
  while (!createTables.empty()) {
    const std::size_t end = std::min(createTables.find(';'), createTables.size());
    std::string_view statement = createTables.substr(0, end);
    createTables.remove_prefix(std::min(end + 1, createTables.size()));
    while (!statement.empty() && std::isspace(static_cast<unsigned char>(statement.front()))) {
      statement.remove_prefix(1);
    }
    if (!statement.starts_with(kCreate)) continue;
    statement.remove_prefix(kCreate.size());
    if (statement.starts_with(kIfNew)) statement.remove_prefix(kIfNew.size());
    const std::string_view name = statement.substr(0, statement.find_first_of(" ("));
    texts.emplace(std::string(name), std::string(kCreate) + std::string(statement));
  }
  return texts;
}

// The columns of a table as a query of all of them finds them: their names
// and their affinities, each comma-separated in order. Cheaper than
// pragma_table_info, which prepares a statement of its own for every table
// it lists.
struct Columns {
  std::string names;
  std::string affinities;
};
using Tables = std::map<std::string, Columns>;

// name as an SQL identifier: in double quotes, each of its own doubled.
std::string QuotedIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + '"';
}

Result<Tables, int> ColumnsOf(sqlite3* db, const Listing& listed) {
  Tables tables;
  for (const auto& [table, createText] : listed) {
    Statement all;
    // The file's own table names: read, so quoted.
    const std::string sql = "SELECT * FROM " + QuotedIdentifier(table);
    const int rc = all.Prepare(db, sql.c_str());
    if (rc != SQLITE_OK) return engine::Failure(ErrorText(db, rc), rc);
    Columns& columns = tables[table];
    for (int i = 0; i < sqlite3_column_count(all.get()); ++i) {
      if (i > 0) {
        columns.names += ',';
        columns.affinities += ',';
      }
      const char* name = sqlite3_column_name(all.get(), i);
      columns.names += name ? name : "";
      columns.affinities += AffinityOf(sqlite3_column_decltype(all.get(), i));
    }
  }
  return tables;
}

// The tables createTables makes, made in a database in memory.
Result<Tables, int> OurTables(const char* createTables) {
  Connection memory;
  int rc = memory.Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
  if (rc == SQLITE_OK) rc = Exec(memory.get(), createTables);
  if (rc != SQLITE_OK) return engine::Failure("cannot make our tables in memory: " + ErrorText(memory.get(), rc), rc);
  const Result<Listing, int> listed = ListTables(memory.get());
  if (!listed) return engine::Failure(listed.Error(), listed.FailureKind());
  return ColumnsOf(memory.get(), *listed);
}

// Whether the listed tables are exactly ours by their kept CREATE texts.
bool SameTexts(const Listing& listed, const std::map<std::string, std::string>& ours) {
  if (listed.size() != ours.size()) return false;
  for (const auto& [name, text] : ours) {
    const auto found = listed.find(name);
    if (found == listed.end() || found->second != text) return false;
  }
  return true;
}

}  // namespace

Result<SchemaComparison, int> CompareSchema(sqlite3* db, int version, const char* createTables) {
  std::string text;
  int rc = QueryText(db, "PRAGMA user_version", text);
  if (rc != SQLITE_OK) return engine::Failure(ErrorText(db, rc), rc);
  const int stored = std::atoi(text.c_str());
  const Result<Listing, int> listed = ListTables(db);
  if (!listed) return engine::Failure(listed.Error(), listed.FailureKind());
  if (stored == 0 && listed->empty()) return SchemaComparison{SchemaMatch::Empty, {}};
  if (stored != 0 && stored != version) {
    return SchemaComparison{SchemaMatch::Foreign, "schema version " + std::to_string(stored) +
                                                      (stored > version ? ", newer than" : ", not") +
                                                      " this program's " + std::to_string(version)};
  }
  const SchemaComparison ours{stored == version ? SchemaMatch::Current : SchemaMatch::KnownOlder, {}};
  // The tables a store made: no need to make ours to compare them.
  if (SameTexts(*listed, KeptTextsOf(createTables))) return ours;
  // Any other text (an older build's, a damaged or another program's) is
  // ours when its columns are: names in order and affinities.
  const Result<Tables, int> expected = OurTables(createTables);
  if (!expected) return engine::Failure(expected.Error(), expected.FailureKind());
  Result<Tables, int> found = ColumnsOf(db, *listed);
  if (!found) return engine::Failure(found.Error(), found.FailureKind());
  for (const auto& [name, columns] : *expected) {
    const auto it = found->find(name);
    if (it == found->end()) return SchemaComparison{SchemaMatch::Foreign, "no table " + name};
    if (it->second.names != columns.names) {
      return SchemaComparison{SchemaMatch::Foreign, "table " + name + " has the columns " + it->second.names +
                                                        ", not " + columns.names};
    }
    if (it->second.affinities != columns.affinities) {
      return SchemaComparison{SchemaMatch::Foreign, "table " + name + " has columns of the affinities " +
                                                        it->second.affinities + ", not " + columns.affinities};
    }
    found->erase(it);
  }
  if (!found->empty()) {
    return SchemaComparison{SchemaMatch::Foreign, "a table of another program: " + found->begin()->first};
  }
  return ours;
}

namespace {

// Whether another connection holds a write lock on the main file of db, a
// connection that has read nothing yet (so it holds no lock itself). SQLite's
// own check also sees the locks of this process's other connections.
bool OthersWriteLock(sqlite3* db) {
  int reserved = 0;
  sqlite3_file* handle = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) == SQLITE_OK && handle &&
      handle->pMethods) {
    handle->pMethods->xCheckReservedLock(handle, &reserved);
  }
  return reserved != 0;
}

}  // namespace

bool IsWriteLocked(const fs::path& file) {
  if (!Exists(file)) return false;
  // Opening reads nothing yet, so it takes no lock.
  sqlite3* db = nullptr;
  const bool locked = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                      OthersWriteLock(db);
  sqlite3_close(db);
  return locked;
}

namespace {

// Whether a connection of another process has the log index of a store
// mapped: each holds a read lock on the index's "in use" byte (SQLite's unix
// layer, byte 128) for as long as it has the store open.
bool IndexInUse(const fs::path& shm) {
  const int fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 128;
  probe.l_len = 1;
  const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace

bool LogMayHoldFrames(const fs::path& wal) {
  const Result<std::string, int> magic = HeadOf(wal, 4);
  if (!magic) return magic.FailureKind() != ENOENT;
  // Either byte order of the checksums: 0x377f0682 or 0x377f0683.
  const auto byte = [&magic](std::size_t i) { return static_cast<unsigned char>((*magic)[i]); };
  return magic->size() == 4 && byte(0) == 0x37 && byte(1) == 0x7f && byte(2) == 0x06 && (byte(3) & 0xfe) == 0x82;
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
  db_.Close();
  if (copyDir_.empty()) return;
  std::error_code ec;
  fs::remove_all(copyDir_, ec);
  if (ec) Log::Warning("cannot remove the private copy " + copyDir_.string() + " made for reading: " + ec.message());
}

engine::Result<void, ReadingConnection::Problem> ReadingConnection::Open(const fs::path& file) {
  const bool wal = Exists(WithSuffix(file, "-wal"));
  const bool shm = Exists(WithSuffix(file, "-shm"));
  const bool journal = Exists(WithSuffix(file, "-journal"));
  auto failed = [&](int rc) {
    engine::Failure failure(ErrorText(db_.get(), rc), Problem::Failed);
    db_.Close();
    return failure;
  };
  constexpr int kUriReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  // A log that holds no frames (a store that closed empties its log and
  // keeps it) adds nothing to the file.
  const bool logged = wal && LogMayHoldFrames(WithSuffix(file, "-wal"));
  if (shm && (logged || IndexInUse(WithSuffix(file, "-shm")))) {
    // Shared with a writer that is running (its emptied log may fill while
    // this reads), or was killed: its log index is there to be read; nothing
    // new is made.
    const int rc = db_.Open(FileUri(file, "mode=ro"), kUriReadOnly);
    if (rc != SQLITE_OK) return failed(rc);
    sqlite3_busy_timeout(db_.get(), 250);
    return {};
  }
  if (!logged && !journal) {
    // Everything is in the file: read it without locks or companions.
    const int rc = db_.Open(FileUri(file, "immutable=1"), kUriReadOnly);
    if (rc != SQLITE_OK) return failed(rc);
    return {};
  }
  // A log without an index: a program holding the file exclusively, or one
  // that was killed.
  if (IsWriteLocked(file)) return engine::Failure("in use by a running program", Problem::InUse);
  std::string pattern = (fs::temp_directory_path() / "cubeflow-read-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    return engine::Failure(std::string("cannot make a private copy to read: ") + std::strerror(errno),
                           Problem::Failed);
  }
  copyDir_ = pattern;
  const fs::path copy = copyDir_ / file.filename();
  std::error_code ec;
  fs::copy_file(file, copy, ec);
  if (!ec && logged) fs::copy_file(WithSuffix(file, "-wal"), WithSuffix(copy, "-wal"), ec);
  if (!ec && journal) fs::copy_file(WithSuffix(file, "-journal"), WithSuffix(copy, "-journal"), ec);
  if (ec) return engine::Failure("cannot make a private copy to read: " + ec.message(), Problem::Failed);
  const int rc = db_.Open(copy, SQLITE_OPEN_READWRITE);
  if (rc != SQLITE_OK) return failed(rc);
  return {};
}

namespace {

// The connections kept by file, while keepers > 0, and the prepared
// statements of those connections and of the ones taken up from them, idle
// by their text: a kept connection prepares each of its statements once.
using IdleStatements = std::multimap<std::string, sqlite3_stmt*, std::less<>>;
struct KeptConnections {
  std::mutex mutex;
  std::atomic<int> keepers = 0;
  std::map<std::string, sqlite3*> byFile;
  std::map<sqlite3*, IdleStatements> statements;

  bool Keeping() const { return keepers.load(std::memory_order_relaxed) > 0; }
  // The idle statements of db when it keeps its statements; with mutex held.
  IdleStatements* IdleOf(sqlite3* db) {
    const auto found = statements.find(db);
    return found == statements.end() ? nullptr : &found->second;
  }
  // Finalizes the idle statements of db and forgets them; with mutex held.
  void DropStatements(sqlite3* db) {
    if (IdleStatements* idle = IdleOf(db)) {
      for (const auto& [text, statement] : *idle) sqlite3_finalize(statement);
      statements.erase(db);
    }
  }
};
KeptConnections& Kept() {
  static KeptConnections kept;
  return kept;
}

bool KeepsStatementsOf(sqlite3* db) {
  KeptConnections& kept = Kept();
  if (!kept.Keeping()) return false;
  const std::lock_guard lock(kept.mutex);
  return kept.IdleOf(db) != nullptr;
}

}  // namespace

int Exec(sqlite3* db, const char* sql) {
  // One statement on a kept connection steps its kept prepared statement;
  // anything else runs as SQLite runs a script.
  if (!std::strchr(sql, ';') && KeepsStatementsOf(db)) {
    Statement statement;
    int rc = statement.Prepare(db, sql);
    while (rc == SQLITE_OK && (rc = statement.Step()) == SQLITE_ROW) rc = SQLITE_OK;
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int QueryText(sqlite3* db, const char* sql, std::string& answer) {
  Statement query;
  int rc = query.Prepare(db, sql);
  if (rc == SQLITE_OK) {
    rc = query.Step();
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
      answer = text ? text : "";
      rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
      answer.clear();
      rc = SQLITE_OK;
    }
  }
  return rc;
}

int Connection::Open(const fs::path& file, int flags, const char* vfs) {
  Close();
  return sqlite3_open_v2(file.c_str(), &db_, flags, vfs);
}

namespace {

// Keeps db for the next open of file: not while a transaction or a statement
// other than its idle ones is open on it, nor when nothing keeps connections.
bool Keep(const std::string& file, sqlite3* db) {
  KeptConnections& kept = Kept();
  const std::lock_guard lock(kept.mutex);
  if (!kept.Keeping() || !sqlite3_get_autocommit(db)) return false;
  // Every statement on it is one of its idle ones.
  const IdleStatements* statements = kept.IdleOf(db);
  std::size_t idle = statements ? statements->size() : 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    if (idle-- == 0) return false;
  }
  if (!kept.byFile.emplace(file, db).second) return false;
  // The log hook a store set names the store: the connection gets SQLite's
  // default checkpoints back, as it opened.
  sqlite3_wal_autocheckpoint(db, 1000);
  // The log is folded back, as a close folds it: the next start's writes
  // begin it again, so it does not grow from one start to the next.
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return true;
}

}  // namespace

KeptStoreConnections::KeptStoreConnections() {
  KeptConnections& kept = Kept();
  const std::lock_guard lock(kept.mutex);
  ++kept.keepers;
}

KeptStoreConnections::~KeptStoreConnections() {
  KeptConnections& kept = Kept();
  const std::lock_guard lock(kept.mutex);
  if (--kept.keepers > 0) return;
  for (const auto& [file, db] : kept.byFile) {
    kept.DropStatements(db);
    sqlite3_close_v2(db);
  }
  kept.byFile.clear();
  // Connections in use when the last keeper ends prepare and finalize as any.
  while (!kept.statements.empty()) kept.DropStatements(kept.statements.begin()->first);
}

bool Connection::TakeKept(const fs::path& file) {
  Close();
  KeptConnections& kept = Kept();
  const std::lock_guard lock(kept.mutex);
  const auto found = kept.byFile.find(file.string());
  if (found == kept.byFile.end()) return false;
  db_ = found->second;
  kept.byFile.erase(found);
  return true;
}

void Connection::KeepWhenClosed(const fs::path& file) {
  KeptConnections& kept = Kept();
  const std::lock_guard lock(kept.mutex);
  if (!kept.Keeping()) return;
  keptFor_ = file.string();
  kept.statements.try_emplace(db_);
}

void Connection::Close() {
  // A statement left unfinalized keeps the connection until it goes.
  if (db_ && (keptFor_.empty() || !Keep(keptFor_, db_))) {
    if (KeptConnections& kept = Kept(); kept.Keeping()) {
      // Also for one taken up but not kept again: a later connection may
      // get the same address.
      const std::lock_guard lock(kept.mutex);
      kept.DropStatements(db_);
    }
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
  keptFor_.clear();
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Finalize();
    stmt_ = std::exchange(other.stmt_, nullptr);
    kept_ = std::move(other.kept_);
    other.kept_.clear();
  }
  return *this;
}

int Statement::Prepare(sqlite3* db, const char* sql, bool persistent) {
  Finalize();
  if (KeptConnections& kept = Kept(); kept.Keeping()) {
    const std::lock_guard lock(kept.mutex);
    if (IdleStatements* idle = kept.IdleOf(db)) {
      if (const auto found = idle->find(std::string_view(sql)); found != idle->end()) {
        auto taken = idle->extract(found);
        stmt_ = taken.mapped();
        kept_ = std::move(taken.key());
        return SQLITE_OK;
      }
      kept_ = sql;
    }
  }
  return sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, nullptr);
}

void Statement::Finalize() {
  if (stmt_ && !kept_.empty()) {
    KeptConnections& kept = Kept();
    const std::lock_guard lock(kept.mutex);
    if (IdleStatements* idle = kept.IdleOf(sqlite3_db_handle(stmt_))) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      idle->emplace(std::move(kept_), stmt_);
      stmt_ = nullptr;
    }
  }
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  kept_.clear();
}

int Statement::BindText(int index, const std::string& text) {
  return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

int Statement::BindInt64(int index, long long value) { return sqlite3_bind_int64(stmt_, index, value); }

int Statement::Step() { return sqlite3_step(stmt_); }

int Statement::StepOnce() {
  const int rc = Step();
  Reset();
  return rc;
}

void Statement::Reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::ColumnText(int column) const {
  const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

namespace {

// Why a file cannot be used as the store.
enum class Attempt { Corrupt, NotOurs, Busy, Failed };

// A database header whose write version is one this SQLite does not know
// (above 2, the log's): SQLite reads such a file but never writes it.
bool HeaderAllowsReadingOnly(const fs::path& file) {
  constexpr std::size_t kWriteVersion = 18;
  const Result<std::string, int> head = HeadOf(file, kWriteVersion + 1);
  return head && head->size() > kWriteVersion && static_cast<unsigned char>((*head)[kWriteVersion]) > 2;
}

// What opening file for writing says, for a file SQLite opened read-only.
std::string WhyNotWritable(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return "the file opened for reading only";
  }
  return std::string("the file cannot be opened for writing: ") + std::strerror(errno);
}

engine::Result<void, Attempt> OpenFile(const fs::path& file, const StoreFormat& format, Connection& db,
                                       const ReadyFile& ready) {
  auto fail = [&](int rc) {
    const Attempt kind = (rc & 0xff) == SQLITE_BUSY && format.busyToCaller ? Attempt::Busy
                         : IsUnusableFile(rc)                              ? Attempt::Corrupt
                                                                           : Attempt::Failed;
    engine::Failure failure(ErrorText(db.get(), rc), kind);
    db.Close();
    return failure;
  };
  if (HasForeignHeader(file)) return engine::Failure("file is not a database", Attempt::Corrupt);
  int rc = db.Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | format.extraOpenFlags, format.vfs);
  if (rc != SQLITE_OK) return fail(rc);
  // SQLite reads a file it cannot open for writing (on a file system made
  // read-only after an error, access() may still say it can be written), as
  // it does one whose header allows reading only.
  if (sqlite3_db_readonly(db.get(), "main") == 1 && !HeaderAllowsReadingOnly(file)) {
    db.Close();
    return engine::Failure(WhyNotWritable(file), Attempt::Failed);
  }
  if (format.busyToCaller && OthersWriteLock(db.get())) {
    db.Close();
    return engine::Failure("in use by another connection", Attempt::Busy);
  }
  // Until the file is known to be sound, closing must not checkpoint a
  // write-ahead log into it: a damaged file is kept exactly as found.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db.get(), 2000);
  if (format.exclusive) {
    rc = Exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE");
    if (rc != SQLITE_OK) return fail(rc);
  }
  if (format.pageSize) Exec(db.get(), format.pageSize);

  std::string answer;
  rc = QueryText(db.get(), format.check, answer);
  if (rc != SQLITE_OK) return fail(rc);
  if (answer != "ok") {
    db.Close();
    std::replace(answer.begin(), answer.end(), '\n', ' ');
    return engine::Failure("integrity check: " + answer, Attempt::Corrupt);
  }
  // Before anything is written: a file that is not ours is kept as found.
  const auto schema = CompareSchema(db.get(), format.version, format.createTables);
  if (!schema) return fail(schema.FailureKind());
  if (schema->match == SchemaMatch::Foreign) {
    db.Close();
    return engine::Failure(schema->difference, Attempt::NotOurs);
  }
  // Read-only now only by its header (the file itself was checked above),
  // found after the schema so that another program's file is named as such.
  if (sqlite3_db_readonly(db.get(), "main") == 1) {
    db.Close();
    return engine::Failure("its header allows reading only", Attempt::Corrupt);
  }

  rc = QueryText(db.get(), "PRAGMA journal_mode=WAL", answer);
  if (rc != SQLITE_OK) return fail(rc);
  if (answer != "wal") Log::Warning(format.prefix + "write-ahead log unavailable, journal mode is " + answer);
  // Each commit reaches the operating system before the call that made it
  // returns, which is what surviving the death of the process takes; syncing
  // to the device on every commit would only add power-loss safety at many
  // times the cost.
  rc = Exec(db.get(), "PRAGMA synchronous=NORMAL");
  if (rc != SQLITE_OK) return fail(rc);
  if (format.keptLogBytes > 0) {
    // Deleting the log and making it again at the next start costs the file
    // system more than all the rest of a close and an open.
    int keep = 1;
    sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    rc = Exec(db.get(), ("PRAGMA journal_size_limit=" + std::to_string(format.keptLogBytes)).c_str());
    if (rc != SQLITE_OK) return fail(rc);
  }
  const std::string setVersion = "PRAGMA user_version=" + std::to_string(format.version) + ";";
  if (schema->match == SchemaMatch::Empty) {
    rc = Exec(db.get(), ("BEGIN IMMEDIATE;" + std::string(format.createTables) + setVersion + "COMMIT").c_str());
    if (rc != SQLITE_OK) Exec(db.get(), "ROLLBACK");
  } else if (schema->match == SchemaMatch::KnownOlder) {
    // Our tables from before versions were kept: the version is all that differs.
    rc = Exec(db.get(), setVersion.c_str());
  }
  if (rc != SQLITE_OK) return fail(rc);
  rc = ready(db.get());
  if (rc != SQLITE_OK) return fail(rc);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return {};
}

}  // namespace

StoreFormat FormatOf(StoreNames names, int version, const char* createTables) {
  StoreFormat format;
  static_cast<StoreNames&>(format) = std::move(names);
  format.version = version;
  format.createTables = createTables;
  return format;
}

OpenOutcome OpenOrRecover(const fs::path& file, const StoreFormat& format, Connection& db, const ReadyFile& ready) {
  // A kept connection was checked when it first opened, and only this
  // process has written the file since.
  if (db.TakeKept(file)) {
    if (ready(db.get()) == SQLITE_OK) {
      db.KeepWhenClosed(file);
      return OpenOutcome::Ok;
    }
    db.Close();
  }
  const engine::Result<void, Attempt> opened = OpenFile(file, format, db, ready);
  if (opened) {
    db.KeepWhenClosed(file);
    return OpenOutcome::Ok;
  }
  const Attempt result = opened.FailureKind();
  if (result == Attempt::Corrupt || result == Attempt::NotOurs) {
    const std::string finding = result == Attempt::Corrupt ? " is corrupt (" : " is not " + format.kind + " of ours (";
    const std::string problem = format.prefix + format.thing + file.string() + finding + opened.Error() + ")";
    const Result<fs::path> aside = MoveAside(file);
    if (!aside) {
      Log::Error(problem + " and could not be moved aside, " + aside.Error() + format.memoryOnly);
      return OpenOutcome::Failed;
    }
    if (const engine::Result<void, Attempt> fresh = OpenFile(file, format, db, ready); !fresh) {
      Log::Error(problem + "; moved it to " + aside->string() + " but cannot create a new " + format.fresh + ": " +
                 fresh.Error() + format.memoryOnly);
      return OpenOutcome::Failed;
    }
    Log::Error(problem + "; moved it to " + aside->string() + " and started a new " + format.fresh);
    db.KeepWhenClosed(file);
    return OpenOutcome::Ok;
  }
  if (result == Attempt::Failed) {
    const std::string hint = UnwritableHint(file);
    Log::Error(format.prefix + "cannot open " + format.thing + file.string() + ": " + opened.Error() +
               (hint.empty() ? "" : "; " + hint) + format.memoryOnly);
    return OpenOutcome::Failed;
  }
  return OpenOutcome::Busy;
}

}  // namespace engine::sqlite_file

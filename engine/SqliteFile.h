#pragma once
// Helpers for the SQLite files of the program: telling a damaged
// file from an unusable location, moving a damaged file out of the way, the
// one way the stores open their files, and handles that close themselves.
//
// Index: what a failure means (IsCorruption, IsUnusableFile,
// HasForeignHeader, Failure); moving a file aside (MoveAside); schemas
// (CompareSchema); handles (Connection, ReadingConnection,
// Statement); the stores' one open path (StoreNames, StoreFormat, FormatOf,
// OpenOrRecover); one-shot statements (Exec, QueryText).
#include <filesystem>
#include <functional>
#include <string>

#include "engine/Result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace engine::sqlite_file {

// rc says the file is damaged or not a database at all.
bool IsCorruption(int rc);

// rc, the failure of a call on a database that opened, says the file cannot
// be used as it is (damaged, or in a form this SQLite cannot use) rather than
// that the location or the system failed (no access, a read-only place, no
// space, an I/O error, busy, out of memory).
bool IsUnusableFile(int rc);

// A non-empty file that does not start like an SQLite database. Checked before
// opening, since SQLite would create companion files beside it.
bool HasForeignHeader(const std::filesystem::path& file);

// Renames file and its -wal, -shm and -journal companions to
// "<file>.corrupt-<UTC time>[-n]", never replacing an existing file. Answers
// the new name.
Result<std::filesystem::path> MoveAside(const std::filesystem::path& file);

// The message for rc, the failed result of the last call on db (db may be null).
std::string ErrorText(sqlite3* db, int rc);

// How the schema of an open database compares with ours: its version, and
// its tables against those our CREATE text makes, by name, their columns'
// names in order and the affinities SQLite derives from the columns'
// declared types (a damaged type would turn a key of digits into a number).
enum class SchemaMatch {
  Empty,       // no tables, no version: a new file
  Current,     // our version and our tables
  KnownOlder,  // our tables without a version: a file made before versions were kept
  Foreign,     // anything else (the difference says what): never used half-way
};
struct SchemaComparison {
  SchemaMatch match = SchemaMatch::Empty;
  std::string difference;  // for Foreign: what is not ours
};
// Changes nothing; a failed read fails with its message, its rc the kind.
Result<SchemaComparison, int> CompareSchema(sqlite3* db, int version, const char* createTables);

// Whether another connection (of this process or another) holds a write
// lock on the database file, as a program holding it exclusively does. Takes
// no lock and makes no file; a missing file is not held.
bool IsWriteLocked(const std::filesystem::path& file);

// Whether the write-ahead log file wal may hold frames: false when it is
// missing or does not start with a log's header (SQLite reads such a file as
// an empty log).
bool LogMayHoldFrames(const std::filesystem::path& wal);

// What to do when file cannot be written because of where it is: a hint
// naming the file or its directory that is not writable, or empty.
std::string UnwritableHint(const std::filesystem::path& file);

// A connection that closes itself. Statements prepared on it must be
// finalized first: declare them after it.
class Connection {
 public:
  Connection() = default;
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens file (vfs: none for the default) with flags; answers the rc and
  // leaves the connection to be closed on failure too.
  int Open(const std::filesystem::path& file, int flags, const char* vfs = nullptr);
  void Close();
  sqlite3* get() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // While a KeptStoreConnections lives: takes up the connection a close
  // kept for file (false when there is none), and makes this connection keep
  // the statements finalized on it and its close keep it (with them) for the
  // next open of file.
  bool TakeKept(const std::filesystem::path& file);
  void KeepWhenClosed(const std::filesystem::path& file);

 private:
  sqlite3* db_ = nullptr;
  std::string keptFor_;
};

// While one lives, a store's connection is kept open when the store closes,
// and the next open of the same file in this process takes it up with what
// its first open checked and set, and with the statements it prepared (a
// statement finalized on it waits, reset, for the next prepare of its text);
// they all close when the last one ends.
// For a process that plays many starts of the game one after another on
// data that nothing else touches in the meantime.
class KeptStoreConnections {
 public:
  KeptStoreConnections();
  ~KeptStoreConnections();
  KeptStoreConnections(const KeptStoreConnections&) = delete;
  KeptStoreConnections& operator=(const KeptStoreConnections&) = delete;
};

// A database opened for reading only, changing nothing on disk, also in a
// read-only directory: no -wal or -shm file is made or left behind. A file
// that a running program holds exclusively reads as in use; one with the
// write-ahead log of a program that was killed is read from a private copy;
// a log left empty by a store that closed is passed over.
class ReadingConnection {
 public:
  enum class Problem { Failed, InUse };
  ReadingConnection() = default;
  ~ReadingConnection();
  ReadingConnection(const ReadingConnection&) = delete;
  ReadingConnection& operator=(const ReadingConnection&) = delete;

  engine::Result<void, Problem> Open(const std::filesystem::path& file);
  sqlite3* db() const { return db_.get(); }

 private:
  Connection db_;
  std::filesystem::path copyDir_;
};

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement() = default;
  ~Statement() { Finalize(); }
  Statement(Statement&& other) noexcept : stmt_(other.stmt_), kept_(std::move(other.kept_)) {
    other.stmt_ = nullptr;
    other.kept_.clear();
  }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares sql on db, kept for many uses when persistent; answers the rc.
  int Prepare(sqlite3* db, const char* sql, bool persistent = false);
  void Finalize();
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

  int BindText(int index, const std::string& text);
  int BindInt64(int index, long long value);
  int Step();
  // Steps a statement that answers no rows, then makes it ready for reuse.
  int StepOnce();
  // Ready for the next use: reset, bindings cleared.
  void Reset();
  // The column's bytes, text or not.
  std::string ColumnText(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  std::string kept_;  // its text, when its connection keeps its statements
};

// How a store's log lines speak of it: they start with prefix, name the
// file after thing ("the event queue ") and say what a file not ours is not
// (kind: "an event queue"), what is made instead of a damaged file (fresh:
// "queue") and where the data stays when no file can be used (memoryOnly:
// "; events are kept in memory only"). Each is empty unless given (the
// initializers spare designated initializers a warning).
struct StoreNames {
  std::string prefix{};
  std::string thing{};
  std::string kind{};
  std::string fresh{};
  std::string memoryOnly{};
};

// What tells one store's file from another's: its log lines, its schema
// and the settings that differ between the stores.
struct StoreFormat : StoreNames {
  int version = 1;
  // Makes the tables of a new file; runs in one transaction that also sets
  // the version. The tables it makes are the schema a file must have.
  const char* createTables = "";

  const char* vfs = nullptr;
  int extraOpenFlags = 0;
  // Held by one connection: the file stays locked rather than being locked
  // for every commit.
  bool exclusive = false;
  // "PRAGMA page_size=..." for new files, or none.
  const char* pageSize = nullptr;
  // Above 0: the write-ahead log stays beside the file when the store closes,
  // emptied once it is folded back, and is cut back to this many bytes after
  // it restarts (SQLite's journal_size_limit). 0: a close deletes the log.
  std::int64_t keptLogBytes = 0;
  // The check a file must pass before it is used: "PRAGMA quick_check(1)"
  // or the full integrity_check.
  const char* check = "PRAGMA quick_check(1)";
  // A file another connection holds (its write lock, seen before anything is
  // read, or a read answering busy) answers Busy without a log line, for the
  // caller to choose another; otherwise it fails like any location.
  bool busyToCaller = false;
};

// The format of a store with these names, this schema version and the
// statements that make its tables; the other settings keep their defaults
// for the store to change.
StoreFormat FormatOf(StoreNames names, int version, const char* createTables);

enum class OpenOutcome { Ok, Busy, Failed };

// The store's own steps on its sound, current file (reading it, preparing
// its statements); answers the rc of the step that failed, or SQLITE_OK.
using ReadyFile = std::function<int(sqlite3* db)>;

// Opens or creates the store's file in db (or takes up the connection kept
// for it, see KeptStoreConnections): checks it is an SQLite file,
// sound and ours before anything is written, moves it aside as found with
// an error line when it is not (damaged, another program's or a version
// this build does not know, or a failure of ready that is the file's) and
// starts a fresh one; migrates a file of an older version; reports a
// location that cannot be used, with a hint, and answers Failed, leaving db
// closed. Ok leaves the connection open in WAL mode with synchronous=NORMAL.
OpenOutcome OpenOrRecover(const std::filesystem::path& file, const StoreFormat& format, Connection& db,
                          const ReadyFile& ready);

// Runs a statement without results.
int Exec(sqlite3* db, const char* sql);

// Runs a statement that answers one text value in its first row.
int QueryText(sqlite3* db, const char* sql, std::string& answer);

}  // namespace engine::sqlite_file

#pragma once
// Helpers for the SQLite files of the program: telling a damaged
// file from an unusable location, and moving a damaged file out of the way.
#include <filesystem>
#include <string>

struct sqlite3;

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
// the new name, or an empty path with why set.
std::filesystem::path MoveAside(const std::filesystem::path& file, std::string& why);

// The message for rc, the failed result of the last call on db (db may be null).
std::string Failure(sqlite3* db, int rc);

// A table of ours: its name and its column names, comma-separated in order.
struct TableSchema {
  const char* name;
  const char* columns;
};

// How the schema of an open database compares with ours (version, tables).
enum class SchemaMatch {
  Empty,       // no tables, no version: a new file
  Current,     // our version and our tables
  KnownOlder,  // our tables without a version: a file made before versions were kept
  Foreign,     // anything else (why says what): never used half-way
};
// Changes nothing; a failed read answers its rc with why set.
int CompareSchema(sqlite3* db, int version, const TableSchema* tables, int tableCount, SchemaMatch& match,
                  std::string& why);

// A database opened for reading only, changing nothing on disk, also in a
// read-only directory: no -wal or -shm file is made or left behind. A file
// that a running program holds exclusively reads as in use; one with the
// write-ahead log of a program that was killed is read from a private copy.
class ReadingConnection {
 public:
  enum class Result { Ok, InUse, Failed };
  ReadingConnection() = default;
  ~ReadingConnection();
  ReadingConnection(const ReadingConnection&) = delete;
  ReadingConnection& operator=(const ReadingConnection&) = delete;

  // Why is set unless Ok.
  Result Open(const std::filesystem::path& file, std::string& why);
  sqlite3* db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::filesystem::path copyDir_;
};

// Whether another connection (of this process or another) holds a write
// lock on the database file, as a program holding it exclusively does. Takes
// no lock and makes no file; a missing file is not held.
bool IsWriteLocked(const std::filesystem::path& file);

// What to do when file cannot be written because of where it is: a hint
// naming the file or its directory that is not writable, or empty.
std::string UnwritableHint(const std::filesystem::path& file);

// Runs a statement without results.
int Exec(sqlite3* db, const char* sql);

// Runs a statement that answers one text value in its first row.
int QueryText(sqlite3* db, const char* sql, std::string& answer);

}  // namespace engine::sqlite_file

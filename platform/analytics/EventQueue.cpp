#include "platform/analytics/EventQueue.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "engine/Log.h"
#include "engine/SqliteFile.h"
#include "platform/analytics/WalWriteVfs.h"

namespace platform::analytics {
namespace {

namespace fs = std::filesystem;
using namespace engine::sqlite_file;

// Size of write-ahead log that makes a checkpoint due (SQLite's default size).
constexpr int kCheckpointBytes = 4 << 20;
// A log this many times larger is folded back inside the commit, as a safety
// net for an upload thread that is not checkpointing.
constexpr int kInlineCheckpointFactor = 8;
// Small pages keep the bytes written per event low; rows are a few hundred
// bytes. Applies to new files only.
constexpr const char* kPageSize = "PRAGMA page_size=1024";
// The schema this build writes; queues from before versions were kept have
// the same tables at version 0.
constexpr int kSchemaVersion = 1;
constexpr TableSchema kTables[] = {{"events", "id,body"}, {"meta", "key,value"}};

int BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, column));
  return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// A held run is kept in the meta table as "held_from" (its first row id, an
// integer or its decimal text as the queue writes it) and "held_run" (the
// mark of the queue that holds it). Any other held_from holds nothing. The
// client, the side files' adoption and the read-only tool all read it here.
int ReadHeldFrom(sqlite3* db, std::optional<std::int64_t>& heldFrom) {
  heldFrom.reset();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'held_from'", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(stmt, 0) == SQLITE_INTEGER) {
      heldFrom = sqlite3_column_int64(stmt, 0);
    } else if (sqlite3_column_type(stmt, 0) == SQLITE_TEXT) {
      const std::string text = ColumnText(stmt, 0);
      std::int64_t value = 0;
      const char* end = text.data() + text.size();
      const auto [stop, error] = std::from_chars(text.data(), end, value);
      if (!text.empty() && error == std::errc() && stop == end) heldFrom = value;
    }
    rc = SQLITE_DONE;
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Appends the bodies of the rows a queue file would send, oldest first: all
// but the held rows of a run, whose end the caller knows.
int ReadSendableBodies(sqlite3* db, std::vector<std::string>& bodies) {
  std::optional<std::int64_t> heldFrom;
  int rc = ReadHeldFrom(db, heldFrom);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(db, "SELECT body FROM events WHERE id < ?1 ORDER BY id", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(stmt, 1, heldFrom.value_or(std::numeric_limits<std::int64_t>::max()));
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) bodies.push_back(ColumnText(stmt, 0));
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Steps a statement that answers no rows, then makes it ready for reuse.
int StepOnce(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rc;
}

}  // namespace

EventQueue::EventQueue(QueueFile file, std::size_t capacity)
    : kind_(std::move(file)),
      log_(kind_.owner),
      capacity_(std::max<std::size_t>(capacity, 1)),
      trimChunk_(std::max<std::size_t>(capacity_ / 100, 1)) {}

EventQueue::~EventQueue() { CloseFile(); }

namespace {

// A queue's main file and the side files of runs that found it in use.
constexpr int kQueueFiles = 8;

// The n-th file of a queue, from 1: "analytics.db", "analytics-2.db", ...
fs::path NumberedFile(const fs::path& main, int n) {
  if (n == 1) return main;
  return main.parent_path() / (main.stem().string() + "-" + std::to_string(n) + main.extension().string());
}

// Held while a process chooses the file it queues in and while it adds side
// files to its queue and removes them, so no two do either at once.
class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& main) : fd_(::open((main.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // Bounded: a process stopped while holding it must not stop this one.
    for (int tries = 0; fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && tries < 200; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

}  // namespace

bool EventQueue::Open(const fs::path& dataDir) {
  std::size_t dropped = 0;
  bool persistent = false;
  fs::path sideFile;
  {
    std::lock_guard lock(mutex_);
    CloseFile();
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    const fs::path main = FileIn(dataDir);
    if (ec) {
      log_.Error(std::string("cannot create data directory ") + dataDir.string() + ": " + ec.message() +
                 "; events are kept in memory only");
    } else {
      DirectoryLock directory(main);
      // Another process (a second window, a tool) holding the queue leaves
      // it alone: this one queues in a side file of its own.
      fs::path file;
      OpenResult result = OpenResult::Busy;
      for (int n = 1; n <= kQueueFiles && result == OpenResult::Busy; ++n) {
        file = NumberedFile(main, n);
        result = IsWriteLocked(file) ? OpenResult::Busy : OpenOrRecover(file);
      }
      if (result == OpenResult::Busy) {
        log_.Error(std::string("the event queue ") + main.string() + " and its " + std::to_string(kQueueFiles - 1) +
                   " side files are in use by other cubeflow processes; events are kept in memory only");
      }
      if (db_) {
        file_ = file;
        if (file != main) sideFile = file;
        DropAbandonedRows();
        AdoptSideFiles(main);
        MarkHeldRows();
        MigrateMemory();
        dropped = Trim();
        persistent = true;
      }
    }
  }
  if (!sideFile.empty()) {
    log_.Warning("the event queue " + FileIn(dataDir).string() + " is in use by another cubeflow; this one keeps its "
                 "events in " + sideFile.string() + ", which a later start adds to the queue");
  }
  NoteDropped(dropped);
  return persistent;
}

EventQueue::OpenResult EventQueue::OpenOrRecover(const fs::path& file) {
  const std::string inMemory = "; events are kept in memory only";
  std::string why;
  OpenResult result = OpenFile(file, why);
  if (result == OpenResult::Corrupt || result == OpenResult::NotOurs) {
    const std::string problem = std::string("the event queue ") + file.string() +
                                (result == OpenResult::Corrupt ? " is corrupt (" : " is not an event queue of ours (") +
                                why + ")";
    const fs::path aside = MoveAside(file, why);
    if (aside.empty()) {
      log_.Error(problem + " and could not be moved aside, " + why + inMemory);
      return OpenResult::Failed;
    }
    result = OpenFile(file, why);
    if (result == OpenResult::Ok) {
      log_.Error(problem + "; moved it to " + aside.string() + " and started a new queue");
    } else {
      log_.Error(problem + "; moved it to " + aside.string() + " but cannot create a new queue: " + why + inMemory);
    }
  } else if (result == OpenResult::Failed) {
    const std::string hint = UnwritableHint(file);
    log_.Error(std::string("cannot open the event queue ") + file.string() + ": " + why +
               (hint.empty() ? "" : "; " + hint) + inMemory);
  }
  return result;
}

void EventQueue::AdoptSideFiles(const fs::path& main) {
  for (int n = 2; n <= kQueueFiles; ++n) {
    const fs::path side = NumberedFile(main, n);
    std::error_code ec;
    if (side == file_ || !fs::exists(side, ec) || IsWriteLocked(side)) continue;
    std::string why;
    std::vector<std::string> bodies;
    std::vector<std::pair<std::string, std::string>> meta;
    const OpenResult read = ReadSideFile(side, bodies, meta, why);
    if (read == OpenResult::Busy) continue;
    if (read == OpenResult::Failed) {
      log_.Error("cannot read the side queue " + side.string() + ": " + why + "; its events stay there");
      continue;
    }
    if (read != OpenResult::Ok) {
      const std::string problem = "the side queue " + side.string() + " cannot be added to the queue (" + why + ")";
      const fs::path aside = MoveAside(side, why);
      log_.Error(aside.empty() ? problem + " and could not be moved aside, " + why
                               : problem + "; moved it to " + aside.string());
      continue;
    }
    // Into this queue first, then the side file goes: a crash in between
    // sends its events twice (the ids in them let a server tell), never none.
    Exec(db_, "BEGIN IMMEDIATE");
    bool stored = true;
    for (const std::string& body : bodies) stored = stored && InsertRow(body, why);
    for (const auto& [key, value] : meta) {
      std::string ours;
      const std::string sql = "SELECT value FROM meta WHERE key = '" + key + "'";
      if (key.find('\'') == std::string::npos && QueryText(db_, sql.c_str(), ours) == SQLITE_OK && ours.empty()) {
        WriteMetaLocked(key, value);
      }
    }
    if (!stored || Exec(db_, "COMMIT") != SQLITE_OK) {
      Exec(db_, "ROLLBACK");
      log_.Error("cannot add the events of " + side.string() + " to the queue: " + why + "; they stay there");
      continue;
    }
    dbCount_ += bodies.size();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(side.string() + suffix, ec);
    if (!bodies.empty()) {
      log_.Info("added the " + std::to_string(bodies.size()) + " events of " + side.string() + " to the queue");
    }
  }
}

EventQueue::OpenResult EventQueue::ReadSideFile(const fs::path& side, std::vector<std::string>& bodies,
                                                std::vector<std::pair<std::string, std::string>>& meta,
                                                std::string& why) {
  if (HasForeignHeader(side)) {
    why = "file is not a database";
    return OpenResult::Corrupt;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(side.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  auto finish = [&](int code, OpenResult result) {
    if (code != SQLITE_OK) {
      why = Failure(db, code);
      result = (code & 0xff) == SQLITE_BUSY ? OpenResult::Busy
               : IsCorruption(code)         ? OpenResult::Corrupt
                                            : OpenResult::Failed;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, result == OpenResult::Ok ? 0 : 1, nullptr);
    sqlite3_close(db);
    return result;
  };
  if (rc != SQLITE_OK) return finish(rc, OpenResult::Failed);
  rc = Exec(db, "PRAGMA locking_mode=EXCLUSIVE");
  std::string answer;
  if (rc == SQLITE_OK) rc = QueryText(db, "PRAGMA quick_check(1)", answer);
  if (rc != SQLITE_OK) return finish(rc, OpenResult::Failed);
  if (answer != "ok") {
    why = "integrity check: " + answer;
    return finish(SQLITE_OK, OpenResult::Corrupt);
  }
  SchemaMatch schema = SchemaMatch::Empty;
  rc = CompareSchema(db, kSchemaVersion, kTables, std::size(kTables), schema, why);
  if (rc != SQLITE_OK) return finish(rc, OpenResult::Failed);
  if (schema == SchemaMatch::Foreign) return finish(SQLITE_OK, OpenResult::NotOurs);
  if (schema == SchemaMatch::Empty) return finish(SQLITE_OK, OpenResult::Ok);
  // The held events of its run, which has ended, are never sent.
  rc = ReadSendableBodies(db, bodies);
  sqlite3_stmt* stmt = nullptr;
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(db, "SELECT key, value FROM meta WHERE key NOT IN ('held_from', 'held_run')", -1, &stmt,
                            nullptr);
    if (rc == SQLITE_OK) {
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) meta.emplace_back(ColumnText(stmt, 0), ColumnText(stmt, 1));
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
  }
  return finish(rc, OpenResult::Ok);
}

EventQueue::OpenResult EventQueue::OpenFile(const fs::path& file, std::string& why) {
  auto fail = [&](int rc) {
    why = Failure(db_, rc);
    CloseFile();
    if ((rc & 0xff) == SQLITE_BUSY) return OpenResult::Busy;
    return IsCorruption(rc) ? OpenResult::Corrupt : OpenResult::Failed;
  };
  if (HasForeignHeader(file)) {
    why = "file is not a database";
    return OpenResult::Corrupt;
  }
  int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           WalWriteVfsName());
  if (rc != SQLITE_OK) return fail(rc);
  // A damaged file is kept as found: no checkpoint into it on close.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db_, 2000);
  // One connection of one process uses the queue, so it keeps the file
  // locked rather than locking it again for every commit (and keeps the log
  // index in memory, without a -shm file).
  rc = Exec(db_, "PRAGMA locking_mode=EXCLUSIVE");
  if (rc != SQLITE_OK) return fail(rc);
  Exec(db_, kPageSize);

  std::string answer;
  rc = QueryText(db_, "PRAGMA quick_check(1)", answer);
  if (rc != SQLITE_OK) return fail(rc);
  if (answer != "ok") {
    CloseFile();
    std::replace(answer.begin(), answer.end(), '\n', ' ');
    why = "integrity check: " + answer;
    return OpenResult::Corrupt;
  }
  // Before anything is written: a file that is not ours is kept as found.
  SchemaMatch schema = SchemaMatch::Empty;
  rc = CompareSchema(db_, kSchemaVersion, kTables, std::size(kTables), schema, why);
  if (rc != SQLITE_OK) return fail(rc);
  if (schema == SchemaMatch::Foreign) {
    CloseFile();
    return OpenResult::NotOurs;
  }
  if (sqlite3_db_readonly(db_, "main") == 1) {
    CloseFile();
    why = "the file is read-only";
    return OpenResult::Failed;
  }
  rc = QueryText(db_, "PRAGMA journal_mode=WAL", answer);
  if (rc != SQLITE_OK) return fail(rc);
  if (answer != "wal") log_.Warning(std::string("write-ahead log unavailable, journal mode is ") + answer);
  // A commit reaches the operating system before Push returns, which is what
  // surviving the death of the process takes, without a sync per event.
  rc = Exec(db_, "PRAGMA synchronous=NORMAL");
  if (rc != SQLITE_OK) return fail(rc);
  if (schema == SchemaMatch::Empty) {
    rc = Exec(db_,
              "BEGIN IMMEDIATE;"
              "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
              "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;"
              "PRAGMA user_version=1;"
              "COMMIT");
    if (rc != SQLITE_OK) Exec(db_, "ROLLBACK");
  } else if (schema == SchemaMatch::KnownOlder) {
    rc = Exec(db_, "PRAGMA user_version=1");
  }
  if (rc != SQLITE_OK) return fail(rc);

  struct Prepared {
    sqlite3_stmt** stmt;
    const char* sql;
  };
  const Prepared statements[] = {
      {&insertStmt_, "INSERT INTO events (body) VALUES (?1)"},
      {&frontStmt_, "SELECT id, body FROM events ORDER BY id LIMIT ?1"},
      {&deleteStmt_, "DELETE FROM events WHERE id BETWEEN ?1 AND ?2"},
      {&dropOldestStmt_, "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT ?1)"},
  };
  for (const Prepared& p : statements) {
    rc = sqlite3_prepare_v3(db_, p.sql, -1, SQLITE_PREPARE_PERSISTENT, p.stmt, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
  }
  rc = QueryText(db_, "PRAGMA page_size", answer);
  if (rc != SQLITE_OK) return fail(rc);
  checkpointPages_ = std::max(1, kCheckpointBytes / std::max(512, std::atoi(answer.c_str())));
  sqlite3_wal_autocheckpoint(db_, checkpointPages_.load());
  rc = QueryText(db_, "SELECT count(*) FROM events", answer);
  if (rc != SQLITE_OK) return fail(rc);
  dbCount_ = static_cast<std::size_t>(std::stoull(answer.empty() ? "0" : answer));
  dbWrites_ = true;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  return OpenResult::Ok;
}

void EventQueue::CloseFile() {
  ReportDroppedLocked();
  backgroundCheckpoints_ = false;
  walPages_ = 0;
  for (sqlite3_stmt** stmt : {&insertStmt_, &frontStmt_, &deleteStmt_, &dropOldestStmt_}) {
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
  }
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  dbWrites_ = false;
  dbCount_ = 0;
}

bool EventQueue::HoldsItsRun() const {
  std::string heldRun;
  return holding_ && QueryText(db_, "SELECT value FROM meta WHERE key = 'held_run'", heldRun) == SQLITE_OK &&
         heldRun == runMark_;
}

void EventQueue::DropAbandonedRows() {
  std::string marked;
  if (QueryText(db_, "SELECT count(*) FROM meta WHERE key = 'held_from'", marked) != SQLITE_OK || marked == "0") return;
  if (HoldsItsRun()) return;
  std::optional<std::int64_t> heldFrom;
  int rc = ReadHeldFrom(db_, heldFrom);
  std::size_t dropped = 0;
  if (rc == SQLITE_OK && heldFrom) {
    // Rows of a held run only ever grow from its first id (nothing is sent
    // while held, and trimming keeps the newest row), so they are the rows
    // from there on.
    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db_, "DELETE FROM events WHERE id >= ?1", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int64(stmt, 1, *heldFrom);
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    dropped = rc == SQLITE_OK ? static_cast<std::size_t>(sqlite3_changes(db_)) : 0;
    sqlite3_finalize(stmt);
  }
  if (rc != SQLITE_OK) {
    log_.Error(std::string("cannot drop the held events of an earlier run: ") + Failure(db_, rc));
    return;
  }
  dbCount_ -= std::min(dbCount_, dropped);
  Exec(db_, "DELETE FROM meta WHERE key IN ('held_from', 'held_run')");
  if (dropped > 0) {
    log_.Info(std::string("dropped ") + std::to_string(dropped) +
              " events of an earlier run that never started sending them");
  }
}

void EventQueue::MarkHeldRows() {
  if (!holding_ || released_ || HoldsItsRun()) return;
  std::string last;
  QueryText(db_, "SELECT coalesce(max(id), 0) FROM events", last);
  std::int64_t first = 0;
  std::from_chars(last.data(), last.data() + last.size(), first);
  if (first < std::numeric_limits<std::int64_t>::max()) ++first;
  WriteMetaLocked("held_run", runMark_);
  WriteMetaLocked("held_from", std::to_string(first));
}

void EventQueue::HoldUntilReleased() {
  std::lock_guard lock(mutex_);
  holding_ = true;
  static std::atomic<unsigned> queues{0};
  runMark_ = std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
             std::to_string(queues++);
}

void EventQueue::Release() {
  std::lock_guard lock(mutex_);
  if (!holding_ || released_) return;
  released_ = true;
  if (db_ && Exec(db_, "DELETE FROM meta WHERE key IN ('held_from', 'held_run')") != SQLITE_OK) {
    log_.Error(std::string("cannot release the events of this run: ") + Failure(db_, SQLITE_ERROR));
  }
}

void EventQueue::MigrateMemory() {
  for (const auto& [key, value] : memoryMeta_) WriteMetaLocked(key, value);
  memoryMeta_.clear();
  if (memory_.empty()) return;
  std::string why;
  Exec(db_, "BEGIN IMMEDIATE");
  std::size_t moved = 0;
  for (const Row& row : memory_) {
    if (!InsertRow(row.body, why)) break;
    ++moved;
  }
  if (moved == memory_.size() && Exec(db_, "COMMIT") == SQLITE_OK) {
    dbCount_ += moved;
    memory_.clear();
    return;
  }
  Exec(db_, "ROLLBACK");
  dbWrites_ = false;
  log_.Error(std::string("cannot store the events held in memory in ") + file_.string() + ": " +
                     why + "; new events are kept in memory only");
}

bool EventQueue::InsertRow(const std::string& body, std::string& why) {
  int rc = BindText(insertStmt_, 1, body);
  if (rc == SQLITE_OK) rc = sqlite3_step(insertStmt_);
  if (rc != SQLITE_DONE) why = Failure(db_, rc);
  sqlite3_reset(insertStmt_);
  sqlite3_clear_bindings(insertStmt_);
  return rc == SQLITE_DONE;
}

void EventQueue::Push(const std::string& body) {
  std::string failure;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    if (db_ && dbWrites_) {
      if (InsertRow(body, failure)) {
        ++dbCount_;
      } else {
        dbWrites_ = false;
      }
    }
    if (!db_ || !dbWrites_) memory_.push_back(Row{{nextMemoryId_++, true}, body});
    dropped = Trim();
  }
  if (!failure.empty()) {
    log_.Error(std::string("cannot store an event in ") + file_.string() + ": " + failure +
                       "; new events are kept in memory only");
  }
  NoteDropped(dropped);
}

void EventQueue::NoteDropped(std::size_t dropped) {
  if (dropped == 0) return;
  std::lock_guard lock(mutex_);
  const bool first = droppedWhileFull_ == 0;
  droppedWhileFull_ += dropped;
  if (first) {
    log_.Warning("the event queue is full (" + std::to_string(capacity_) +
                 " events); dropping the oldest until there is room, the count follows");
  }
}

void EventQueue::ReportDroppedLocked() {
  if (droppedWhileFull_ == 0) return;
  log_.Warning("dropped the oldest " + std::to_string(droppedWhileFull_) + " events while the event queue was full");
  droppedWhileFull_ = 0;
}

std::size_t EventQueue::Trim() {
  const std::size_t size = SizeLocked();
  if (size <= capacity_) return 0;
  // Dropping a small chunk at a time keeps the warnings few. The newest row
  // always stays, so row ids are never reused while a batch is in flight.
  std::size_t excess = std::min(size, size - capacity_ + trimChunk_ - 1);
  std::size_t dropped = 0;
  if (db_ && dbCount_ > 0) {
    const std::size_t fromDb = std::min(excess, dbCount_);
    sqlite3_bind_int64(dropOldestStmt_, 1, static_cast<sqlite3_int64>(fromDb));
    const int rc = StepOnce(dropOldestStmt_);
    if (rc == SQLITE_DONE) {
      const auto changed = static_cast<std::size_t>(sqlite3_changes(db_));
      dbCount_ -= std::min(changed, dbCount_);
      dropped += changed;
      excess -= std::min(changed, excess);
    } else {
      log_.Error(std::string("cannot drop old events: ") + Failure(db_, rc));
      // The rows on disk stay; the newest in memory must not go first.
      return dropped;
    }
  }
  while (excess > 0 && !memory_.empty()) {
    memory_.pop_front();
    --excess;
    ++dropped;
  }
  return dropped;
}

std::vector<EventQueue::Row> EventQueue::Front(std::size_t maxRows) const {
  std::lock_guard lock(mutex_);
  std::vector<Row> rows;
  if (db_ && dbCount_ > 0 && maxRows > 0) {
    sqlite3_bind_int64(frontStmt_, 1, static_cast<sqlite3_int64>(maxRows));
    int rc;
    while ((rc = sqlite3_step(frontStmt_)) == SQLITE_ROW) {
      rows.push_back(Row{{sqlite3_column_int64(frontStmt_, 0), false}, ColumnText(frontStmt_, 1)});
    }
    if (rc != SQLITE_DONE) {
      log_.Error(std::string("cannot read the event queue: ") + Failure(db_, rc));
    }
    sqlite3_reset(frontStmt_);
    sqlite3_clear_bindings(frontStmt_);
    // Rows in memory are newer than every row on disk; none may pass a row
    // that could not be read.
    if (rc != SQLITE_DONE || rows.size() < dbCount_) return rows;
  }
  for (const Row& row : memory_) {
    if (rows.size() >= maxRows) break;
    rows.push_back(row);
  }
  return rows;
}

void EventQueue::Remove(const std::vector<RowId>& ids) {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> stored;
  std::unordered_set<std::int64_t> inMemory;
  for (const RowId& id : ids) {
    if (id.inMemory) {
      inMemory.insert(id.number);
    } else {
      stored.push_back(id.number);
    }
  }
  if (db_ && !stored.empty()) {
    std::sort(stored.begin(), stored.end());
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    Exec(db_, "BEGIN IMMEDIATE");
    // Runs of consecutive ids (a whole batch, usually) go in one statement.
    for (std::size_t first = 0; first < stored.size();) {
      std::size_t last = first;
      while (last + 1 < stored.size() && stored[last + 1] == stored[last] + 1) ++last;
      sqlite3_bind_int64(deleteStmt_, 1, stored[first]);
      sqlite3_bind_int64(deleteStmt_, 2, stored[last]);
      const int rc = StepOnce(deleteStmt_);
      if (rc == SQLITE_DONE) {
        dbCount_ -= std::min(dbCount_, static_cast<std::size_t>(sqlite3_changes(db_)));
      } else {
        log_.Error(std::string("cannot remove sent events from the queue: ") + Failure(db_, rc));
      }
      first = last + 1;
    }
    const int rc = Exec(db_, "COMMIT");
    if (rc != SQLITE_OK) {
      log_.Error(std::string("cannot remove sent events from the queue: ") + Failure(db_, rc));
      Exec(db_, "ROLLBACK");
      std::string answer;
      if (QueryText(db_, "SELECT count(*) FROM events", answer) == SQLITE_OK && !answer.empty()) {
        dbCount_ = static_cast<std::size_t>(std::stoull(answer));
      }
    }
  }
  if (!inMemory.empty()) {
    std::erase_if(memory_, [&](const Row& row) { return inMemory.count(row.id.number) != 0; });
  }
  // Sent events made room: the episode of dropping is over.
  if (SizeLocked() < capacity_) ReportDroppedLocked();
}

void EventQueue::UseBackgroundCheckpoints() {
  std::lock_guard lock(mutex_);
  if (!db_) return;
  backgroundCheckpoints_ = true;
  // The hook takes the place of the checkpoint SQLite runs after a commit.
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3* db, const char* name, int pages) {
        auto* queue = static_cast<EventQueue*>(self);
        queue->walPages_.store(pages, std::memory_order_relaxed);
        if (pages >= kInlineCheckpointFactor * queue->checkpointPages_) {
          sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        return SQLITE_OK;
      },
      this);
}

void EventQueue::CheckpointIfDue() {
  if (walPages_.load(std::memory_order_relaxed) < checkpointPages_) return;
  std::lock_guard lock(mutex_);
  if (!db_ || !backgroundCheckpoints_) return;
  int logPages = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
  if (rc != SQLITE_OK) {
    log_.Warning(std::string("checkpoint of the event queue failed: ") + Failure(db_, rc));
  }
  const bool folded = rc == SQLITE_OK && copied >= logPages;
  // The log restarts from its beginning at the next commit, which syncs the
  // log's new header: this thread's commit rather than a Push.
  if (folded) Exec(db_, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  walPages_.store(folded ? 0 : logPages, std::memory_order_relaxed);
}

std::size_t EventQueue::Size() const {
  std::lock_guard lock(mutex_);
  return SizeLocked();
}

bool EventQueue::IsPersistent() const {
  std::lock_guard lock(mutex_);
  return db_ != nullptr && dbWrites_;
}

std::optional<std::string> EventQueue::Meta(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (!db_) {
    for (const auto& [k, v] : memoryMeta_) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
  sqlite3_stmt* stmt = nullptr;
  std::optional<std::string> value;
  if (sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
    BindText(stmt, 1, key);
    if (sqlite3_step(stmt) == SQLITE_ROW) value = ColumnText(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return value;
}

void EventQueue::SetMeta(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (!db_) {
    for (auto& [k, v] : memoryMeta_) {
      if (k == key) {
        v = value;
        return;
      }
    }
    memoryMeta_.emplace_back(key, value);
    return;
  }
  WriteMetaLocked(key, value);
}

void EventQueue::WriteMetaLocked(const std::string& key, const std::string& value) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    BindText(stmt, 1, key);
    BindText(stmt, 2, value);
    rc = sqlite3_step(stmt);
  }
  if (rc != SQLITE_DONE) {
    log_.Error(std::string("cannot save the setting ") + key + ": " + Failure(db_, rc));
  }
  sqlite3_finalize(stmt);
}

namespace {

// Appends the sendable event bodies of one queue file; false with error set.
bool ReadQueueFile(const fs::path& file, std::vector<std::string>& bodies, std::string& error) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    if (!ec) return true;
    error = "cannot read " + file.string() + ": " + ec.message();
    return false;
  }
  if (HasForeignHeader(file)) {
    error = file.string() + " is not an event queue (the file is not a database)";
    return false;
  }
  ReadingConnection reading;
  std::string why;
  const ReadingConnection::Result opened = reading.Open(file, why);
  if (opened == ReadingConnection::Result::InUse) {
    error = "the event queue " + file.string() + " is in use by a running cubeflow; read it once that has ended";
    return false;
  }
  if (opened != ReadingConnection::Result::Ok) {
    error = "cannot read the event queue " + file.string() + ": " + why;
    return false;
  }
  sqlite3* db = reading.db();
  SchemaMatch schema = SchemaMatch::Empty;
  int rc = CompareSchema(db, kSchemaVersion, kTables, std::size(kTables), schema, why);
  if (rc == SQLITE_OK && schema == SchemaMatch::Empty) return true;
  if (rc == SQLITE_OK && schema == SchemaMatch::Foreign) {
    error = file.string() + " is not an event queue of ours (" + why + "); the next start moves it aside";
    return false;
  }
  if (rc == SQLITE_OK) rc = ReadSendableBodies(db, bodies);
  if ((rc & 0xff) == SQLITE_BUSY) {
    error = "the event queue " + file.string() + " is in use by a running cubeflow; read it once that has ended";
  } else if (rc != SQLITE_OK) {
    error = "cannot read the event queue " + file.string() + ": " + Failure(db, rc);
  }
  return rc == SQLITE_OK;
}

}  // namespace

std::optional<std::vector<std::string>> EventQueue::ReadStored(const QueueFile& kind, const fs::path& dataDir,
                                                              std::string& error) {
  std::vector<std::string> bodies;
  for (int n = 1; n <= kQueueFiles; ++n) {
    if (!ReadQueueFile(NumberedFile(kind.In(dataDir), n), bodies, error)) return std::nullopt;
  }
  return bodies;
}

}  // namespace platform::analytics

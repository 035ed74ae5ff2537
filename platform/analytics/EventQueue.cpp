/*
 * Keeps analytics events in a SQLite file, oldest first, and in memory while no file can be opened
 * or written. Open claims the main file or a numbered side file, clears or adopts what earlier
 * runs left, and moves events from memory into it. Push appends and Trim drops the oldest beyond
 * the capacity; Front only copies rows, which stay until Remove is told they were answered. Rows
 * in memory are newer than those on disk, and reading and trimming both rely on that order. mutex_
 * guards the rows and counts; helpers expect it held, except NoteDropped, which locks it.
 */
#include "platform/analytics/EventQueue.h"

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/SqliteFile.h"
#include "platform/analytics/QueueFormat.h"

namespace platform::analytics {
namespace {

namespace fs = std::filesystem;
using namespace engine::sqlite_file;

}  // namespace

// A capacity of 0 becomes 1. The trim chunk is a hundredth of the capacity and at least 1: 10000
// gives 100, 50 gives 1.
EventQueue::EventQueue(QueueFile file, std::size_t capacity)
    : kind_(std::move(file)),
      log_(kind_.owner),
      writeFailures_(log_.Line("cannot write the event queue")),
      checkpointFailures_(log_.Line("checkpoint of the event queue failed"), engine::LogType::Warning),
      capacity_(std::max<std::size_t>(capacity, 1)),
      trimChunk_(std::max<std::size_t>(capacity_ / 100, 1)) {}

EventQueue::~EventQueue() { CloseFile(); }

bool EventQueue::InUse(const QueueFile& kind, const fs::path& dataDir) { return FileInUse(kind.In(dataDir), 1); }

// Answers whether events now go to a file. It may be called again: the old file is closed first,
// and events held in memory are carried into the new one. The warnings at the end come after the
// lock is released, as NoteDropped takes it.
bool EventQueue::Open(const fs::path& dataDir) {
  std::size_t dropped = 0;
  bool persistent = false;
  fs::path sideFile;
  {
    std::lock_guard lock(mutex_);
    CloseFile();
    const engine::Status made = engine::MakeDirectories(dataDir);
    const fs::path main = FileIn(dataDir);
    if (!made) {
      log_.Error("cannot create data directory " + dataDir.string() + ": " + made.Error() +
                 "; events are kept in memory only");
    } else {
      // Another process (a second window, a tool) holding the queue leaves
      // it alone: this one queues in a side file of its own.
      fs::path file;
      const ReadyFile ready = [this](sqlite3* db) { return UseFile(db); };
      OpenOutcome result = OpenOutcome::Busy;
      // Only Busy moves on to the next number. It is the starting value, and a file whose lock
      // cannot be taken leaves it unchanged; any other outcome ends the search, with or without a
      // database.
      for (int n = 1; n <= kQueueFiles && result == OpenOutcome::Busy; ++n) {
        file = NumberedFile(main, n);
        // Taking the file's byte is the choice: no two processes make it
        // for one file, and a held file is passed over at once.
        if (!holder_.Take(main, n)) continue;
        result = OpenOrRecover(file, QueueStoreFormat(kind_.owner), db_, ready);
        if (result != OpenOutcome::Ok) holder_.Give(n);
      }
      if (result == OpenOutcome::Busy) {
        log_.Error(std::string("the event queue ") + main.string() + " and its " + std::to_string(kQueueFiles - 1) +
                   " side files are in use by other cubeflow processes; events are kept in memory only");
      }
      if (db_.get()) {
        file_ = file;
        if (file != main) sideFile = file;
        // The order of these steps matters. Abandoned rows go first, because they are deleted from
        // an id upwards and rows adopted earlier would go with them. The new mark comes after
        // adoption, so adopted rows lie below it, and before MigrateMemory, so this run's own
        // events lie above it. Trim comes last, when the count is complete.
        const bool marked = DropAbandonedRows();
        AdoptSideFiles(main, file_, holder_, log_,
                       [this](const SideFileContents& contents) { return StoreSideEvents(contents); });
        MarkHeldRows(marked);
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

// Copies a side file's events and settings in one transaction, so a failure leaves none of them
// here and the side file can be adopted later without doubling events. BEGIN IMMEDIATE takes the
// write lock at the start rather than at the first insert.
engine::Status EventQueue::StoreSideEvents(const SideFileContents& contents) {
  if (const int rc = Exec(db_.get(), "BEGIN IMMEDIATE"); rc != SQLITE_OK) {
    return engine::Failure(ErrorText(db_.get(), rc));
  }
  engine::Status stored;
  for (const std::string& body : contents.bodies) {
    stored = InsertRow(body);
    if (!stored) break;
  }
  // A setting this queue has no value of takes the side file's.
  for (const auto& [key, value] : contents.meta) {
    const std::optional<std::string> ours = MetaLocked(key);
    if (!ours || ours->empty()) WriteMetaLocked(key, value);
  }
  if (stored) {
    if (const int rc = Exec(db_.get(), "COMMIT"); rc != SQLITE_OK) stored = engine::Failure(ErrorText(db_.get(), rc));
  }
  if (!stored) {
    Exec(db_.get(), "ROLLBACK");
    return stored;
  }
  // Counted only after the commit, so a rollback needs no correction.
  dbCount_ += contents.bodies.size();
  return {};
}

// Runs while a file is being opened and returns an SQLite code. The insert statement is built in a
// local and moved into insert_ only when the queries have worked too.
int EventQueue::UseFile(sqlite3* db) {
  // The statements of sending and trimming are prepared when first needed:
  // a run that sends nothing and never fills the queue makes none of them.
  Statement insert;
  int rc = insert.Prepare(db, "INSERT INTO events (body) VALUES (?1)", true);
  std::string pageSize;
  std::string count;
  if (rc == SQLITE_OK) rc = QueryText(db, "PRAGMA page_size", pageSize);
  if (rc == SQLITE_OK) rc = QueryText(db, "SELECT count(*) FROM events", count);
  if (rc != SQLITE_OK) return rc;
  insert_ = std::move(insert);
  // Turns a size in bytes into a number of log pages. A page size that does not parse reads as 0
  // and is raised to 512, SQLite's smallest, so the division is defined; the result is at least 1.
  checkpointPages_ = std::max(1, kCheckpointBytes / std::max(512, std::atoi(pageSize.c_str())));
  sqlite3_wal_autocheckpoint(db, checkpointPages_.load());
  dbCount_ = static_cast<std::size_t>(std::stoull(count.empty() ? "0" : count));
  dbWrites_ = true;
  return SQLITE_OK;
}

// Finalizes the statements before closing, as SQLite does not fully close a connection that still
// has some. memory_ is left alone, so its events survive until the next Open. settled_ is cleared
// because its ids belong to this file only.
void EventQueue::CloseFile() {
  ReportDroppedLocked();
  writeFailures_.End();
  checkpointFailures_.End();
  backgroundCheckpoints_ = false;
  walPages_ = 0;
  for (Statement* statement : {&insert_, &front_, &delete_, &dropOldest_}) statement->Finalize();
  db_.Close();
  dbWrites_ = false;
  dbTrimFails_ = false;
  dbCount_ = 0;
  settled_.clear();
  // The lock file belongs to the data directory: the next Open may name another.
  holder_.Close();
}

int EventQueue::Prepared(Statement& statement, const char* sql) const {
  return statement ? SQLITE_OK : statement.Prepare(db_.get(), sql, true);
}

// True when the marks in the file were written by this very queue, as when it opens the same file
// a second time.
bool EventQueue::HoldsItsRun() const {
  std::string heldRun;
  return holding_ && QueryText(db_.get(), "SELECT value FROM meta WHERE key = 'held_run'", heldRun) == SQLITE_OK &&
         heldRun == runMark_;
}

// Deletes the rows of an earlier run that held its events and was not released. With held_from at
// 41 and rows 1 to 50, rows 41 to 50 go. True means the marks are this run's own and must stay,
// which tells MarkHeldRows to write none.
bool EventQueue::DropAbandonedRows() {
  std::string marked;
  if (QueryText(db_.get(), "SELECT count(*) FROM meta WHERE key = 'held_from'", marked) != SQLITE_OK ||
      marked == "0") {
    return false;
  }
  if (HoldsItsRun()) return true;
  std::optional<std::int64_t> heldFrom;
  int rc = ReadHeldFrom(db_.get(), heldFrom);
  std::size_t dropped = 0;
  if (rc == SQLITE_OK && heldFrom) {
    // Rows of a held run only ever grow from its first id (nothing is sent
    // while held, and trimming keeps the newest row), so they are the rows
    // from there on.
    Statement drop;
    rc = drop.Prepare(db_.get(), "DELETE FROM events WHERE id >= ?1");
    if (rc == SQLITE_OK) {
      drop.BindInt64(1, *heldFrom);
      rc = drop.Step();
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // Read straight after the delete, before another statement changes the number.
    dropped = rc == SQLITE_OK ? static_cast<std::size_t>(sqlite3_changes(db_.get())) : 0;
  }
  if (rc != SQLITE_OK) {
    log_.Error(std::string("cannot drop the held events of an earlier run: ") + ErrorText(db_.get(), rc));
    return false;
  }
  dbCount_ -= std::min(dbCount_, dropped);
  // The marks go after the rows. If the process ends between the two, the next start finds the
  // marks and repeats the drop.
  Exec(db_.get(), "DELETE FROM meta WHERE key IN ('held_from', 'held_run')");
  if (dropped > 0) {
    log_.Info(std::string("dropped ") + std::to_string(dropped) +
              " events of an earlier run that never started sending them");
  }
  return false;
}

void EventQueue::MarkHeldRows(bool marked) {
  if (!holding_ || released_ || marked) return;
  std::string last;
  QueryText(db_.get(), "SELECT coalesce(max(id), 0) FROM events", last);
  std::int64_t first = 0;
  std::from_chars(last.data(), last.data() + last.size(), first);
  // The mark is one past the newest row: 51 after row 50, and 1 in an empty table. The test keeps
  // the largest id from overflowing.
  if (first < std::numeric_limits<std::int64_t>::max()) ++first;
  // Both marks or neither.
  WriteMetaLocked({{"held_run", runMark_}, {"held_from", std::to_string(first)}});
}

// Has to come before Open to take effect on a file, since Open is what writes the marks.
void EventQueue::HoldUntilReleased() {
  std::lock_guard lock(mutex_);
  holding_ = true;
  static std::atomic<unsigned> queues{0};
  // The process id alone may return in a later run, so the time is added; the counter tells apart
  // queues made in one process.
  runMark_ = std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
             std::to_string(queues++);
}

void EventQueue::Release() {
  std::lock_guard lock(mutex_);
  if (!holding_ || released_) return;
  // Set even without a file, so that a later Open writes no marks. With the marks gone, this run's
  // rows are ordinary ones that the next start keeps.
  released_ = true;
  if (db_ && Exec(db_.get(), "DELETE FROM meta WHERE key IN ('held_from', 'held_run')") != SQLITE_OK) {
    log_.Error(std::string("cannot release the events of this run: ") + ErrorText(db_.get(), SQLITE_ERROR));
  }
}

void EventQueue::MigrateMemory() {
  // Settings made while no file was open replace the file's own values.
  for (const auto& [key, value] : memoryMeta_) WriteMetaLocked(key, value);
  memoryMeta_.clear();
  if (memory_.empty()) return;
  std::string why;
  // All in one transaction or none: rows stored one by one and then kept in
  // memory after a failure would be sent twice.
  const int begun = Exec(db_.get(), "BEGIN IMMEDIATE");
  if (begun != SQLITE_OK) why = ErrorText(db_.get(), begun);
  std::size_t moved = 0;
  for (const Row& row : memory_) {
    if (begun != SQLITE_OK) break;
    if (const engine::Status inserted = InsertRow(row.body); !inserted) {
      why = inserted.Error();
      break;
    }
    ++moved;
  }
  // moved reaches the size only if the transaction began and each insert worked: memory_ is not
  // empty here, so a failed begin leaves 0 and takes the path below.
  if (moved == memory_.size() && Exec(db_.get(), "COMMIT") == SQLITE_OK) {
    dbCount_ += moved;
    memory_.clear();
    return;
  }
  Exec(db_.get(), "ROLLBACK");
  // Later events must queue in memory behind these. Written to the file, they would be sent ahead
  // of older ones, because Front reads the file first.
  dbWrites_ = false;
  log_.Error(std::string("cannot store the events held in memory in ") + file_.string() + ": " +
                     why + "; new events are kept in memory only");
}

// Leaves dbCount_ to the callers, as some of them may still roll the row back. The error text is
// taken before the statement is reset.
engine::Status EventQueue::InsertRow(const std::string& body) {
  int rc = insert_.BindText(1, body);
  if (rc == SQLITE_OK) rc = insert_.Step();
  if (rc != SQLITE_DONE) {
    engine::Failure failed(ErrorText(db_.get(), rc));
    insert_.Reset();
    return failed;
  }
  insert_.Reset();
  return {};
}

// The first failed insert turns writing off, and this event and the later ones go to memory until
// a file is opened again. An event that goes straight to memory leaves stored a success, so no new
// failure is reported.
void EventQueue::Push(const std::string& body) {
  engine::Status stored;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    if (db_ && dbWrites_) {
      stored = InsertRow(body);
      if (stored) {
        ++dbCount_;
        // The file took a row: it may take a removal again.
        dbTrimFails_ = false;
      } else {
        dbWrites_ = false;
      }
    }
    // Memory rows have a numbering of their own; the flag keeps number 5 here apart from row 5 in
    // the file.
    if (!db_ || !dbWrites_) memory_.push_back(Row{{nextMemoryId_++, true}, body});
    dropped = Trim();
  }
  if (!stored) {
    writeFailures_.Fail([&] {
      return log_.Line("cannot store an event in " + file_.string() + ": " + stored.Error() +
                       "; new events are kept in memory only");
    });
  }
  NoteDropped(dropped);
}

// Called without mutex_ held, as it locks it. The first drop of an episode warns at once, later
// ones only add to the count that ReportDroppedLocked writes when there is room or the file
// closes.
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

// Goes a little below the capacity so that not each Push has to trim. With a capacity of 10000 and
// chunks of 100, reaching 10001 drops 100 and leaves 9901; the next 99 events then fit without a
// trim.
std::size_t EventQueue::Trim() {
  const std::size_t size = SizeLocked();
  if (size <= capacity_) return 0;
  // Dropping a small chunk at a time keeps the warnings few. The newest row
  // always stays, so row ids are never reused while a batch is in flight.
  std::size_t excess = std::min(size, size - capacity_ + trimChunk_ - 1);
  std::size_t dropped = 0;
  if (db_ && dbCount_ > 0 && !dbTrimFails_) {
    // The file holds the oldest rows, so it gives up its share first and memory covers what is
    // left of the excess.
    const std::size_t fromDb = std::min(excess, dbCount_);
    int rc = Prepared(dropOldest_, "DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY id LIMIT ?1)");
    if (rc == SQLITE_OK) {
      dropOldest_.BindInt64(1, static_cast<long long>(fromDb));
      rc = dropOldest_.StepOnce();
    }
    if (rc == SQLITE_DONE) {
      writeFailures_.Recovered();
      const auto changed = static_cast<std::size_t>(sqlite3_changes(db_.get()));
      dbCount_ -= std::min(changed, dbCount_);
      dropped += changed;
      excess -= std::min(changed, excess);
    } else {
      writeFailures_.Fail([&] { return log_.Line("cannot drop old events: " + ErrorText(db_.get(), rc)); });
      // The rows on disk stay, and are not asked to go again until the file
      // takes a write: the rows in memory, which go at exit anyway, keep the
      // bound instead, the newest staying.
      dbTrimFails_ = true;
    }
  }
  // When the file cannot shrink, the excess may be larger than memory_ itself. With 10000 rows
  // stuck on disk and 2 in memory, the older of the two goes and the newest stays.
  const std::size_t kept = dbTrimFails_ && dbCount_ > 0 ? 1 : 0;
  while (excess > 0 && memory_.size() > kept) {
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
    // Enough rows to leave out the settled ones and still fill the batch.
    const std::size_t limit = maxRows + settled_.size();
    // Counts settled rows too. For 100 rows with 3 settled the limit is 103: reading 103 means the
    // file may hold more, so memory has to wait. Reading 60 means the file is exhausted; its 57
    // usable rows are followed by up to 43 from memory.
    std::size_t seen = 0;
    int rc = Prepared(front_, "SELECT id, body FROM events ORDER BY id LIMIT ?1");
    if (rc == SQLITE_OK) {
      front_.BindInt64(1, static_cast<long long>(limit));
      while ((rc = front_.Step()) == SQLITE_ROW) {
        ++seen;
        const std::int64_t id = sqlite3_column_int64(front_.get(), 0);
        if (settled_.count(id) != 0 || rows.size() >= maxRows) continue;
        rows.push_back(Row{{id, false}, front_.ColumnText(1)});
      }
    }
    if (rc != SQLITE_DONE) {
      log_.Error(std::string("cannot read the event queue: ") + ErrorText(db_.get(), rc));
    }
    front_.Reset();
    // Rows in memory are newer than every row on disk; none may pass a row
    // that could not be read, or that the limit left unread.
    if (rc != SQLITE_DONE || seen >= limit) return rows;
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
  engine::Status removed;
  if (db_ && !stored.empty()) {
    std::sort(stored.begin(), stored.end());
    // A repeated id would break a run of consecutive ones. Ids 5, 6, 7 and 9 take two deletes, 5
    // to 7 and 9 to 9.
    stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
    if (const int rc = Prepared(delete_, "DELETE FROM events WHERE id BETWEEN ?1 AND ?2"); rc != SQLITE_OK) {
      removed = engine::Failure(ErrorText(db_.get(), rc));
    } else if (const int begun = Exec(db_.get(), "BEGIN IMMEDIATE"); begun != SQLITE_OK) {
      removed = engine::Failure(ErrorText(db_.get(), begun));
    }
    // Runs of consecutive ids (a whole batch, usually) go in one statement.
    for (std::size_t first = 0; first < stored.size() && removed;) {
      std::size_t last = first;
      while (last + 1 < stored.size() && stored[last + 1] == stored[last] + 1) ++last;
      delete_.BindInt64(1, stored[first]);
      delete_.BindInt64(2, stored[last]);
      if (const int rc = delete_.StepOnce(); rc == SQLITE_DONE) {
        // Uses the number of rows really deleted, since Trim may have dropped some of them while
        // the batch was being sent.
        dbCount_ -= std::min(dbCount_, static_cast<std::size_t>(sqlite3_changes(db_.get())));
      } else {
        removed = engine::Failure(ErrorText(db_.get(), rc));
      }
      first = last + 1;
    }
    if (removed) {
      if (const int rc = Exec(db_.get(), "COMMIT"); rc != SQLITE_OK) removed = engine::Failure(ErrorText(db_.get(), rc));
    }
    if (removed) {
      writeFailures_.Recovered();
      dbTrimFails_ = false;
    } else {
      // All of them stay in the file, for a later start; this one goes on
      // with the rest of the queue.
      Exec(db_.get(), "ROLLBACK");
      // Front passes over these ids, so events that were already answered are not sent twice in
      // this run.
      settled_.insert(stored.begin(), stored.end());
      writeFailures_.Fail([&] {
        return log_.Line("cannot remove answered events from the queue: " + removed.Error() +
                         "; they stay for a later start");
      });
      std::string answer;
      // The loop may have lowered dbCount_ for deletes that the rollback undid, so the rows are
      // counted afresh.
      if (QueryText(db_.get(), "SELECT count(*) FROM events", answer) == SQLITE_OK && !answer.empty()) {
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

// Applies to the open file only: without one it does nothing, and CloseFile turns it off, so it
// has to be asked for again after each Open.
void EventQueue::UseBackgroundCheckpoints() {
  std::lock_guard lock(mutex_);
  if (!db_) return;
  backgroundCheckpoints_ = true;
  // The hook takes the place of the checkpoint SQLite runs after a commit.
  sqlite3_wal_hook(
      db_.get(),
      [](void* self, sqlite3* db, const char* name, int pages) {
        // Runs inside a commit, on the committing thread, with mutex_ already held; locking it
        // here would deadlock. It mainly notes the log's length for CheckpointIfDue and
        // checkpoints itself only when the log has grown far past the usual size.
        auto* queue = static_cast<EventQueue*>(self);
        queue->walPages_.store(pages, std::memory_order_relaxed);
        if (pages >= kInlineCheckpointFactor * queue->checkpointPages_) {
          sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        // Another code would be passed on as the result of the statement that committed.
        return SQLITE_OK;
      },
      this);
}

// The first test takes no lock, so calls are cheap while the log is short. The checkpoint itself
// holds mutex_, and a Push waits for it.
void EventQueue::CheckpointIfDue() {
  if (walPages_.load(std::memory_order_relaxed) < checkpointPages_) return;
  std::lock_guard lock(mutex_);
  if (!db_ || !backgroundCheckpoints_) return;
  int logPages = 0;
  int copied = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_.get(), "main", SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
  if (rc == SQLITE_OK) {
    checkpointFailures_.Recovered();
  } else {
    checkpointFailures_.Fail(
        [&] { return log_.Line("checkpoint of the event queue failed: " + ErrorText(db_.get(), rc)); });
  }
  // A passive checkpoint does not wait for other connections and may copy only part of the log.
  // With 600 of 1000 pages copied it is not folded, the count stays at 1000 and the next call
  // tries again.
  const bool folded = rc == SQLITE_OK && copied >= logPages;
  // The log restarts from its beginning at the next commit, which syncs the
  // log's new header: this thread's commit rather than a Push.
  if (folded) Exec(db_.get(), ("PRAGMA user_version=" + std::to_string(kQueueSchemaVersion)).c_str());
  walPages_.store(folded ? 0 : logPages, std::memory_order_relaxed);
}

std::size_t EventQueue::Size() const {
  std::lock_guard lock(mutex_);
  return SizeLocked();
}

bool EventQueue::IsPersistent() const {
  std::lock_guard lock(mutex_);
  return db_ && dbWrites_;
}

std::optional<std::string> EventQueue::Meta(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (!db_) {
    for (const auto& [k, v] : memoryMeta_) {
      if (k == key) return v;
    }
    return std::nullopt;
  }
  return MetaLocked(key);
}

// A query that fails gives no value, just as a missing key does.
std::optional<std::string> EventQueue::MetaLocked(const std::string& key) const {
  Statement query;
  std::optional<std::string> value;
  if (query.Prepare(db_.get(), "SELECT value FROM meta WHERE key = ?1") == SQLITE_OK) {
    query.BindText(1, key);
    if (query.Step() == SQLITE_ROW) value = query.ColumnText(0);
  }
  return value;
}

// Without a file the settings wait in memory, one entry for each key, until Open writes them. With
// a file open they go there even when events are kept in memory.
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
  WriteMetaLocked({{key, value}});
}

// Writes the entries in one statement, so they are stored together or not at all; there must be at
// least one. Entry 0 uses parameters 1 and 2, entry 1 uses 3 and 4, giving "(?1, ?2), (?3, ?4)". A
// failure is logged, not returned, so callers go on without knowing.
void EventQueue::WriteMetaLocked(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string sql = "INSERT OR REPLACE INTO meta (key, value) VALUES ";
  std::string keys;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string first = std::to_string(2 * i + 1);
    const std::string second = std::to_string(2 * i + 2);
    sql += (i > 0 ? ", (?" : "(?") + first + ", ?" + second + ")";
    keys += (i > 0 ? ", " : "") + entries[i].first;
  }
  Statement write;
  int rc = write.Prepare(db_.get(), sql.c_str());
  for (std::size_t i = 0; i < entries.size() && rc == SQLITE_OK; ++i) {
    rc = write.BindText(static_cast<int>(2 * i + 1), entries[i].first);
    if (rc == SQLITE_OK) rc = write.BindText(static_cast<int>(2 * i + 2), entries[i].second);
  }
  if (rc == SQLITE_OK) rc = write.Step();
  if (rc == SQLITE_DONE) {
    writeFailures_.Recovered();
  } else {
    writeFailures_.Fail(
        [&] { return log_.Line("cannot save the setting " + keys + ": " + ErrorText(db_.get(), rc)); });
  }
}

namespace {

// Appends the sendable event bodies of one queue file.
engine::Status ReadQueueFile(const fs::path& file, std::vector<std::string>& bodies) {
  const auto inUse = [&file] {
    return engine::Failure("the event queue " + file.string() +
                           " is in use by a running cubeflow; read it once that has ended");
  };
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    // A link to nothing is a queue that cannot be opened, not an empty one.
    std::error_code linkError;
    if (!ec && fs::is_symlink(fs::symlink_status(file, linkError))) {
      return engine::Failure("cannot read the event queue " + file.string() +
                             ": it is a symbolic link to a file that does not exist");
    }
    // No file means no events, which is a success that adds nothing.
    if (!ec) return {};
    return engine::Failure("cannot read " + file.string() + ": " + ec.message());
  }
  if (HasForeignHeader(file)) {
    return engine::Failure(file.string() + " is not an event queue (the file is not a database)");
  }
  ReadingConnection reading;
  if (const auto opened = reading.Open(file); !opened) {
    if (opened.FailureKind() == ReadingConnection::Problem::InUse) return inUse();
    return engine::Failure("cannot read the event queue " + file.string() + ": " + opened.Error());
  }
  sqlite3* db = reading.db();
  const auto schema = CompareSchema(db, kQueueSchemaVersion, kQueueTables);
  int rc = schema ? SQLITE_OK : schema.FailureKind();
  if (schema && schema->match == SchemaMatch::Empty) return {};
  if (schema && schema->match == SchemaMatch::Foreign) {
    return engine::Failure(file.string() + " is not an event queue of ours (" + schema->difference +
                           "); the next start moves it aside");
  }
  if (rc == SQLITE_OK) rc = ReadSendableBodies(db, bodies);
  // The low byte is the primary code, so extended forms count as busy too: SQLITE_BUSY_SNAPSHOT,
  // 517, becomes 5.
  if ((rc & 0xff) == SQLITE_BUSY) return inUse();
  if (rc != SQLITE_OK) return engine::Failure("cannot read the event queue " + file.string() + ": " + ErrorText(db, rc));
  return {};
}

}  // namespace

// Reads the main file and then the side files by number, so events are in order within a file but
// not merged across files. The first file that is held or unreadable fails the whole call, and no
// partial list is returned.
engine::Result<std::vector<std::string>> EventQueue::ReadStored(const QueueFile& kind, const fs::path& dataDir) {
  std::vector<std::string> bodies;
  for (int n = 1; n <= kQueueFiles; ++n) {
    const fs::path file = NumberedFile(kind.In(dataDir), n);
    if (HolderLocked(kind.In(dataDir), n)) {
      return engine::Failure("the event queue " + file.string() +
                             " is in use by a running cubeflow; read it once that has ended");
    }
    if (const engine::Status read = ReadQueueFile(file, bodies); !read) return engine::Failure(read.Error());
  }
  return bodies;
}

}  // namespace platform::analytics

#pragma once
// A queue of events waiting for upload: one row per event in SQLite (WAL
// mode), so an event survives the process being killed as soon as Push
// returns. The file is held exclusively while open, which spares every
// commit its file locking; other processes can read it once it is closed.
// A process that finds it held (a second window, a tool) queues in a side
// file of its own ("analytics-2.db", ...), which the next process to open the
// queue adds to it. The file a process holds is marked by a lock on one byte
// of the queue's lock file ("analytics.db.lock"), so that others pass it over
// at once and the tools see it held. Oldest first; bounded, dropping the
// oldest events when full.
// Until a database is opened, and when none can be used, rows stay in memory.
// A queue may hold the events of a run back until the run releases them; the
// next start drops the events of a run that never did.
// Each client has its own queue file in the data directory.
// Thread-safe: the frame thread pushes while the upload thread reads and
// removes.
//
// Index: which file (QueueFile); the queue (EventQueue): opening, pushing,
// reading and removing rows, checkpoints, settings, a held run, and reading a
// data directory's queue without opening it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/RepeatedFailure.h"
#include "engine/Result.h"
#include "engine/SqliteFile.h"
#include "platform/analytics/ClientLog.h"
#include "platform/analytics/SideFiles.h"

struct sqlite3;

namespace platform::analytics {

// Which queue: its file in the data directory and the client it belongs to,
// which names it in log lines.
struct QueueFile {
  std::string fileName;
  std::string owner;
  std::filesystem::path In(const std::filesystem::path& dataDir) const { return dataDir / fileName; }
};

class EventQueue {
 public:
  // Which row: one stored in the file (by its id there, which may be any
  // integer) or one held in memory.
  struct RowId {
    std::int64_t number = 0;
    bool inMemory = false;
    bool operator==(const RowId&) const = default;
  };
  struct Row {
    RowId id;
    std::string body;
  };

  // Memory only until Open.
  explicit EventQueue(QueueFile file, std::size_t capacity = 10000);
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Opens or creates the queue file in dataDir (creating the directory) and
  // moves the rows held in memory into it, after the rows already stored. A
  // corrupt file, or one whose schema is not ours (another program's, or a
  // version this build does not know), is moved aside as found with an error
  // line and a fresh queue started; a queue of an older version is migrated;
  // a location that cannot be used is reported and rows stay in memory.
  // Answers whether the queue is on disk.
  bool Open(const std::filesystem::path& dataDir);

  // Appends one event. When the queue is over capacity the oldest events are
  // dropped: one warning when dropping starts, one with the count when the
  // queue has room again or closes.
  void Push(const std::string& body);
  // Up to maxRows rows from the front, oldest first.
  std::vector<Row> Front(std::size_t maxRows) const;
  // Removes the rows with these ids; unknown ids are ignored. A stored row
  // the file will not let go (a full disk; logged as a write failure) stays
  // there for a later start, but Front gives it no more, so that the rest of
  // the queue goes on: a sent row is sent again only by a later start.
  void Remove(const std::vector<RowId>& ids);
  std::size_t Size() const;
  bool IsPersistent() const;

  // From now on the write-ahead log is folded back into the database by
  // CheckpointIfDue, called by the upload thread, rather than inside the
  // Push that fills it. Call again after Open.
  void UseBackgroundCheckpoints();
  // Folds the log back when it has grown enough.
  void CheckpointIfDue();
  // Whether CheckpointIfDue has a log to fold back.
  bool CheckpointDue() const {
    return walPages_.load(std::memory_order_relaxed) >= checkpointPages_.load(std::memory_order_relaxed);
  }

  // Small settings kept beside the events (memory only when not persistent).
  std::optional<std::string> Meta(const std::string& key) const;
  void SetMeta(const std::string& key, const std::string& value);

  // The events of this run (from now on, and those held in memory before
  // Open) are held: unless Release is called before the run ends, the next
  // Open of the queue by another run drops them. Call before Open.
  void HoldUntilReleased();
  // The run's events may be sent, now or by a later run.
  void Release();

  // The queue file in a data directory.
  std::filesystem::path FileIn(const std::filesystem::path& dataDir) const { return kind_.In(dataDir); }

  // Whether a running process holds the queue in dataDir (its main file).
  static bool InUse(const QueueFile& kind, const std::filesystem::path& dataDir);

  // Reads the stored event bodies of the queue in dataDir without changing
  // anything on disk, leaving out the held events of a run that has ended
  // (the next start drops them). A missing file reads as empty.
  static engine::Result<std::vector<std::string>> ReadStored(const QueueFile& kind,
                                                             const std::filesystem::path& dataDir);

 private:
  // Prepares the statements of an opened file and counts its rows.
  int UseFile(sqlite3* db);
  // Stores the events of a side file, which is then removed.
  engine::Status StoreSideEvents(const SideFileContents& contents);
  void CloseFile();
  engine::Status InsertRow(const std::string& body);
  void MigrateMemory();
  // Drops the oldest rows beyond capacity; answers how many.
  std::size_t Trim();
  void NoteDropped(std::size_t dropped);
  void ReportDroppedLocked();
  // At Open: drops what an earlier run held and never released, answering
  // whether the file's marks are this queue's own; then, once side files are
  // added, marks where this run's rows begin if it holds them and is not
  // marked yet.
  bool DropAbandonedRows();
  void MarkHeldRows(bool marked);
  // Whether the held run marked in the file is this queue's own.
  bool HoldsItsRun() const;
  // Prepares statement (kept for the file's life) unless it is already.
  int Prepared(engine::sqlite_file::Statement& statement, const char* sql) const;
  std::optional<std::string> MetaLocked(const std::string& key) const;
  void WriteMetaLocked(const std::string& key, const std::string& value);
  // All of entries in one statement: all are saved or none.
  void WriteMetaLocked(const std::vector<std::pair<std::string, std::string>>& entries);
  std::size_t SizeLocked() const { return dbCount_ + memory_.size(); }

  QueueFile kind_;
  ClientLog log_;
  // Writes to the file that fail (a full disk fails them all): one line when
  // they start, one with the count when one works again or the file closes.
  engine::RepeatedFailure writeFailures_;
  engine::RepeatedFailure checkpointFailures_;
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::size_t trimChunk_;
  // Events dropped since the queue became full.
  std::size_t droppedWhileFull_ = 0;
  std::size_t dbCount_ = 0;
  // Stored rows done with (sent, refused) that could not be removed: left
  // out of Front for the rest of this process.
  std::unordered_set<std::int64_t> settled_;
  // Rows not on disk, newer than every row on disk.
  std::deque<Row> memory_;
  std::int64_t nextMemoryId_ = 1;
  std::vector<std::pair<std::string, std::string>> memoryMeta_;
  bool holding_ = false;
  bool released_ = false;
  // Tells this queue's own hold mark from an earlier run's.
  std::string runMark_;

  std::filesystem::path file_;
  // This queue's bytes of the queue's lock file.
  HolderLock holder_;
  // The statements below go before the connection.
  engine::sqlite_file::Connection db_;
  bool backgroundCheckpoints_ = false;
  // Log pages that make a checkpoint due.
  std::atomic<int> checkpointPages_{1000};
  // Pages in the write-ahead log after the last commit.
  std::atomic<int> walPages_{0};
  // False after a failed write: later rows go to memory so the order holds.
  bool dbWrites_ = false;
  // After a failed drop of the oldest rows (a full disk): the bound is kept
  // in memory until the file takes a write again.
  bool dbTrimFails_ = false;
  engine::sqlite_file::Statement insert_;
  mutable engine::sqlite_file::Statement front_;
  mutable engine::sqlite_file::Statement delete_;
  mutable engine::sqlite_file::Statement dropOldest_;
};

}  // namespace platform::analytics

#pragma once
// The format of an event queue file: its tables and schema version, its
// settings for the stores' one open path, and the mark of a run whose events
// are held. The queue, the adoption of its side files and the read-only
// reading of a data directory all read a file through these.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/SqliteFile.h"

struct sqlite3;

namespace platform::analytics {

// The schema this build writes; queues from before versions were kept have
// the same tables at version 0.
inline constexpr int kQueueSchemaVersion = 1;
// Size of write-ahead log that makes a checkpoint due (SQLite's default size).
inline constexpr int kCheckpointBytes = 4 << 20;
// A log this many times larger is folded back inside the commit, as a safety
// net for an upload thread that is not checkpointing.
inline constexpr int kInlineCheckpointFactor = 8;
// The tables of a queue file: its rows, and settings kept with them.
inline constexpr const char* kQueueTables =
    "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;";

// Log lines (owner names the client), schema and settings of a queue file.
engine::sqlite_file::StoreFormat QueueStoreFormat(const std::string& owner);

// A held run is kept in the meta table as "held_from" (its first row id, an
// integer or its decimal text as the queue writes it) and "held_run" (the
// mark of the queue that holds it). Any other held_from holds nothing.
// Answers the rc; heldFrom is none when nothing is held.
int ReadHeldFrom(sqlite3* db, std::optional<std::int64_t>& heldFrom);

// Appends the bodies of the rows a queue file would send, oldest first: all
// but the held rows of a run, whose end the caller knows. Answers the rc.
int ReadSendableBodies(sqlite3* db, std::vector<std::string>& bodies);

}  // namespace platform::analytics

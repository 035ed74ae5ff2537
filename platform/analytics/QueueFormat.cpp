#include "platform/analytics/QueueFormat.h"

#include <sqlite3.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "platform/analytics/WalWriteVfs.h"

namespace platform::analytics {
namespace {

using namespace engine::sqlite_file;

// Small pages keep the bytes written per event low; rows are a few hundred
// bytes. Applies to new files only.
constexpr const char* kPageSize = "PRAGMA page_size=1024";

}  // namespace

StoreFormat QueueStoreFormat(const std::string& owner) {
  StoreFormat format = FormatOf(
      {.prefix = owner + ": ", .thing = "the event queue ", .kind = "an event queue", .fresh = "queue",
       .memoryOnly = "; events are kept in memory only"},
      kQueueSchemaVersion, kQueueTables);
  format.vfs = WalWriteVfsName();
  format.extraOpenFlags = SQLITE_OPEN_NOMUTEX;
  // One connection of one process uses the queue, so it keeps the file
  // locked rather than locking it again for every commit (and keeps the log
  // index in memory, without a -shm file).
  format.exclusive = true;
  format.pageSize = kPageSize;
  // The log stays for the next start; one that outgrew the size folded back
  // inside a commit (a client's thread held up) is cut back to that.
  format.keptLogBytes = std::int64_t{kInlineCheckpointFactor} * kCheckpointBytes;
  format.busyToCaller = true;
  return format;
}

int ReadHeldFrom(sqlite3* db, std::optional<std::int64_t>& heldFrom) {
  heldFrom.reset();
  Statement query;
  int rc = query.Prepare(db, "SELECT value FROM meta WHERE key = 'held_from'");
  if (rc == SQLITE_OK) rc = query.Step();
  if (rc == SQLITE_ROW) {
    if (sqlite3_column_type(query.get(), 0) == SQLITE_INTEGER) {
      heldFrom = sqlite3_column_int64(query.get(), 0);
    } else if (sqlite3_column_type(query.get(), 0) == SQLITE_TEXT) {
      const std::string text = query.ColumnText(0);
      std::int64_t value = 0;
      const char* end = text.data() + text.size();
      const auto [stop, error] = std::from_chars(text.data(), end, value);
      if (!text.empty() && error == std::errc() && stop == end) heldFrom = value;
    }
    rc = SQLITE_DONE;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int ReadSendableBodies(sqlite3* db, std::vector<std::string>& bodies) {
  std::optional<std::int64_t> heldFrom;
  int rc = ReadHeldFrom(db, heldFrom);
  if (rc != SQLITE_OK) return rc;
  Statement rows;
  rc = rows.Prepare(db, "SELECT body FROM events WHERE id < ?1 ORDER BY id");
  if (rc == SQLITE_OK) {
    rows.BindInt64(1, heldFrom.value_or(std::numeric_limits<std::int64_t>::max()));
    while ((rc = rows.Step()) == SQLITE_ROW) bodies.push_back(rows.ColumnText(0));
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  return rc;
}

}  // namespace platform::analytics

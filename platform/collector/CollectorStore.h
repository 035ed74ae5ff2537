#pragma once
// What the collector has taken, in SQLite in its directory (collector.db,
// write-ahead log): every product event and every maker's event as sent,
// once each (by device and insert_id, by event_id), with running counts per
// minute, device, event type and detail and a row per session, so that the
// figures of any time range come from a few small reads however many events
// are stored. The api key is kept only as its fingerprint.
//
// One thread at a time per store; the collector's handlers take turns.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Result.h"
#include "engine/SqliteFile.h"
#include "platform/collector/Batches.h"

namespace platform::collector {

inline constexpr const char* kStoreFile = "collector.db";

// The first 8 hex digits of the key's SHA-256: names a project, never the key.
std::string KeyFingerprint(const std::string& apiKey);

// How many events of a batch were new; the rest had come before.
struct Stored {
  std::size_t fresh = 0;
  std::size_t repeated = 0;
};

class CollectorStore {
 public:
  // Opens or makes DIR/collector.db, or says why it cannot be used.
  static engine::Result<std::unique_ptr<CollectorStore>> Open(const std::filesystem::path& dir);
  ~CollectorStore();
  CollectorStore(const CollectorStore&) = delete;
  CollectorStore& operator=(const CollectorStore&) = delete;

  // Stores a batch in one transaction, committed before it answers; an
  // event without a time takes receivedMs. Nothing is stored on failure.
  engine::Result<Stored> AddProduct(const std::string& project, const std::vector<ProductEvent>& events,
                                    std::int64_t receivedMs);
  engine::Result<Stored> AddMaker(const std::vector<MakerEvent>& events, std::int64_t receivedMs);

  sqlite3* db() const { return db_.get(); }

 private:
  CollectorStore() = default;
  struct Statements;

  engine::sqlite_file::Connection db_;
  std::unique_ptr<Statements> statements_;
};

// What the figures are asked for: events from fromMs to toMs (inclusive),
// of one device or of all (empty).
struct Range {
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  std::string device;
};

// The figures of the range as one JSON object (see the collector's README
// section), or why the read failed.
engine::Result<std::string> Figures(sqlite3* db, const Range& range);
// The last `limit` product events of the range, newest first, as a JSON
// array of {"time", "event_type", "device_id", "user_id", "event": the event as sent}.
engine::Result<std::string> LastEvents(sqlite3* db, const Range& range, int limit);
// The devices that sent events, as a JSON array of {"device_id", "last"}.
engine::Result<std::string> Devices(sqlite3* db);
// The earliest and latest event times stored: {"first": ms, "last": ms}, or nulls.
engine::Result<std::string> Span(sqlite3* db);

}  // namespace platform::collector

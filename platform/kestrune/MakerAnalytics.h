#pragma once
// The maker's analytics behind the desktop "com.kestrune.sdk.KestruneApplication":
// each "logEvent" is stored in its own SQLite queue in the data directory
// (maker-analytics.db) before the call returns, then a worker thread uploads
// the queue in batches to the maker's analytics endpoint with retry and
// back-off, by the same machinery as the product-analytics client.
//
// Wire format, one POST per batch with Content-Type application/json:
//   {"sent_at": <ms since the epoch>,
//    "events": [{"event_id": "<random UUID>", "time": <ms since the epoch>,
//                "user_id": "<the id of getUser>", "name": "<first text>",
//                "params": ["<second text>", ...]}, ...]}
// A 2xx answer takes the batch; 413 halves the batches, 429 waits, 400 drops
// the batch, anything else (and no answer) keeps it and retries.
//
// The calls may come from any thread; the native class makes them on the
// frame thread.
//
// Index: the client (MakerAnalytics): set-up (Configure), events (LogEvent),
// uploads and shutdown, its state; the desktop class's events
// (ReceiveNativeEvents); a data directory's queue as it will be sent
// (QueuedEventsAsSent).
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/Result.h"
#include "platform/analytics/BatchUploader.h"
#include "platform/analytics/ClientLog.h"
#include "platform/analytics/EventQueue.h"

namespace platform::kestrune {

class MakerAnalytics {
 public:
  explicit MakerAnalytics(analytics::ClientOptions options = {});
  // Shuts down (see Shutdown).
  ~MakerAnalytics();
  MakerAnalytics(const MakerAnalytics&) = delete;
  MakerAnalytics& operator=(const MakerAnalytics&) = delete;

  // The client the SDK's process state installed (asserts there is one).
  static MakerAnalytics& Instance();
  static const analytics::QueueFile kQueueFile;

  // Opens the queue in dataDir and starts uploading to endpoint (an http or
  // https URL). Without an endpoint events stay in the queue. Events logged
  // before are kept in memory and stored here.
  void Configure(const std::filesystem::path& dataDir, const std::string& endpoint);
  // Stores one event: the first text is its name, the others its parameters.
  // An empty list or an empty name is not logged.
  void LogEvent(const std::vector<std::string>& texts, const std::string& userId);
  // Asks the worker to upload now.
  void Flush();
  // One last upload bounded by the shutdown time-out, then the worker stops;
  // what is left is sent by the next run.
  void Shutdown();
  // Whether it uploads to an endpoint, so that Shutdown waits for a last upload.
  bool Uploads() const { return uploader_.Uploads(); }
  std::size_t QueuedEvents() const { return queue_.Size(); }
  // True while the queue is on disk.
  bool IsPersistent() const { return queue_.IsPersistent(); }
  // What this client's uploads did.
  analytics::UploadCounts Uploaded() const { return uploader_.Counts(); }

  // From now on every "logEvent" of the desktop class reaches the shared
  // client, with the user id of "getUser".
  static void ReceiveNativeEvents();

  // The queued events of dataDir in upload order, as they will be sent.
  // Changes nothing on disk.
  static engine::Result<std::vector<std::string>> QueuedEventsAsSent(const std::filesystem::path& dataDir);

 private:
  std::optional<analytics::BatchUploader::Envelope> NextEnvelope();

  analytics::ClientOptions options_;
  analytics::ClientLog log_{"MakerAnalytics"};
  analytics::EventQueue queue_;
  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  analytics::BatchUploader uploader_;
};

}  // namespace platform::kestrune

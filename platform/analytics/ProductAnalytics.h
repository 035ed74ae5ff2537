#pragma once
// The product-analytics client: events, user properties and revenue for an
// HTTP batch-event API. Every call is stored in an SQLite queue in the data
// directory before it returns, then one worker thread of the client uploads
// the queue in batches with retry and back-off, so a frame never waits for the
// network and a crash loses nothing that was logged.
// The events of a run are sent only once the run has called Init: those of a
// run that never did are dropped at the next start, never sent under a later
// run's consent.
//
// The calls may come from any thread; the game makes them on the frame thread.
//
// Index: settings (ProductAnalyticsOptions); the client (ProductAnalytics):
// set-up (Configure, Init, SetOptOut), events, user properties and revenue,
// uploads and shutdown (Flush, Shutdown), its state (QueuedEvents, Uploaded,
// DeviceId, SessionId).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/analytics/BatchUploader.h"
#include "platform/analytics/ClientLog.h"
#include "platform/analytics/EventQueue.h"

namespace platform::analytics {

using ProductAnalyticsOptions = ClientOptions;

class ProductAnalytics {
 public:
  explicit ProductAnalytics(ProductAnalyticsOptions options = {});
  // Shuts down (see Shutdown).
  ~ProductAnalytics();
  ProductAnalytics(const ProductAnalytics&) = delete;
  ProductAnalytics& operator=(const ProductAnalytics&) = delete;

  // The client the SDK's process state installed (asserts there is one).
  static ProductAnalytics& Instance();
  // Its queue in the data directory.
  static const QueueFile kQueueFile;

  // Opens the queue and the device id in dataDir and starts uploading to
  // endpoint (an http or https URL). Without an endpoint events stay in the
  // queue. Calls made before Configure are kept in memory and stored here.
  void Configure(const std::filesystem::path& dataDir, const std::string& endpoint);

  // Sets the API key and starts the session. Events queued before, also in
  // this run, are sent with the key from now on. The key is kept in memory
  // only.
  void Init(const std::string& apiKey);
  // While opted out nothing is queued and nothing is uploaded; remembered in
  // the data directory.
  void SetOptOut(bool optOut);
  // Turns the client's information lines off or on. Lines about lost events
  // and damaged files are always written.
  void SetLogging(bool enabled);
  // The user id sent with later events; none for no user id.
  void SetUserId(std::optional<std::string> userId);
  // Sets user properties from a table (an object of ints, floats, texts...).
  void SetUserProperties(const nlohmann::ordered_json& properties);
  void SetUserProperty(const std::string& name, int value);
  void LogEvent(const std::string& eventType);
  void LogEvent(const std::string& eventType, const nlohmann::ordered_json& properties);
  void LogRevenue(const std::string& productId, int quantity, double price);
  // The same, with user properties set by the event itself ({"$set": ...} in
  // its user properties): like SetUserProperties just before it, in one
  // stored row instead of two.
  void LogEvent(const std::string& eventType, const nlohmann::ordered_json& properties,
                const nlohmann::ordered_json& setUserProperties);
  void LogRevenue(const std::string& productId, int quantity, double price,
                  const nlohmann::ordered_json& setUserProperties);

  // Asks the worker to upload now rather than at the next interval.
  void Flush();
  // One last upload of what is queued, bounded by the shutdown time-out (and
  // a request already in flight), then the worker stops. Events logged
  // afterwards are stored and sent by the next run.
  void Shutdown();
  // Whether it uploads to an endpoint, so that Shutdown waits for a last upload.
  bool Uploads() const { return uploader_.Uploads(); }

  std::size_t QueuedEvents() const { return queue_.Size(); }
  // True while the queue is on disk.
  bool IsPersistent() const { return queue_.IsPersistent(); }
  // What this client's uploads did.
  UploadCounts Uploaded() const { return uploader_.Counts(); }
  bool OptOut() const;
  bool IsInitialized() const;
  // Empty until Configure.
  std::string DeviceId() const;
  // Start of the session in ms since the epoch; -1 before Init.
  std::int64_t SessionId() const;

 private:
  struct Revenue {
    const std::string& productId;
    int quantity;
    double price;
  };

  // Stores one event; setUserProperties, unless empty, become its
  // {"$set": ...} user properties.
  void Record(const std::string& eventType, const nlohmann::ordered_json& eventProperties,
              const nlohmann::ordered_json& setUserProperties, const Revenue* revenue);
  // What the next batch is sent as; none without a key or while opted out.
  std::optional<BatchUploader::Envelope> NextEnvelope();

  ProductAnalyticsOptions options_;
  ClientLog log_{"ProductAnalytics"};
  EventQueue queue_;

  // Held from deciding the opt-out flag to writing it to the queue file, so
  // a SetOptOut on another thread during Configure is neither lost nor
  // overwritten by an older value. Taken before mutex_, never inside it.
  std::mutex optOutMutex_;
  mutable std::mutex mutex_;
  std::string apiKey_;
  bool optOut_ = false;
  bool optOutSet_ = false;
  std::optional<std::string> userId_;
  std::int64_t sessionId_ = -1;
  std::string deviceId_;
  std::mt19937_64 random_;

  BatchUploader uploader_;
};

}  // namespace platform::analytics

#pragma once
// The product-analytics client: events, user properties and revenue for an
// HTTP batch-event API. Every call is stored in an SQLite queue in the data
// directory before it returns, then one worker thread of the client uploads
// the queue in batches with retry and back-off, so a frame never waits for the
// network and a crash loses nothing that was logged.
//
// The calls may come from any thread; the game makes them on the frame thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/WebRequest.h"
#include "platform/analytics/Backoff.h"
#include "platform/analytics/EventQueue.h"

namespace platform::analytics {

struct ProductAnalyticsOptions {
  // Wall-clock milliseconds since the epoch; the system clock when empty.
  std::function<std::int64_t()> nowMs;
  // Sends one request and waits for its answer; engine::SendBlocking when empty.
  std::function<engine::WebResponse(const engine::WebRequest&)> post;
  // Seed of the ids and the jitter; drawn from the system when empty.
  std::optional<std::uint64_t> seed;

  std::chrono::milliseconds backoffBase{1000};
  std::chrono::milliseconds backoffMax{std::chrono::minutes(5)};
  std::chrono::milliseconds throttleWait{std::chrono::seconds(30)};
  std::chrono::milliseconds flushInterval{std::chrono::seconds(30)};
  // How long Shutdown spends on its last upload.
  std::chrono::milliseconds shutdownTimeout{std::chrono::seconds(2)};
  int requestTimeoutSeconds = 10;

  std::size_t flushAfterEvents = 30;
  std::size_t maxBatchEvents = 100;
  // A batch body stays below this many bytes.
  std::size_t maxBatchBytes = 1000000;
  std::size_t maxQueuedEvents = 10000;
};

class ProductAnalytics {
 public:
  explicit ProductAnalytics(ProductAnalyticsOptions options = {});
  // Shuts down (see Shutdown).
  ~ProductAnalytics();
  ProductAnalytics(const ProductAnalytics&) = delete;
  ProductAnalytics& operator=(const ProductAnalytics&) = delete;

  // The one client of the process.
  static ProductAnalytics& Instance();

  // Opens the queue and the device id in dataDir and starts uploading to
  // endpoint (an http or https URL). Without an endpoint events stay in the
  // queue. Calls made before Configure are kept in memory and stored here.
  void Configure(const std::filesystem::path& dataDir, const std::string& endpoint);

  // Sets the API key and starts the session. Events queued before are sent
  // with the key from now on. The key is kept in memory only.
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

  // Asks the worker to upload now rather than at the next interval.
  void Flush();
  // One last upload of what is queued, bounded by the shutdown time-out (and
  // a request already in flight), then the worker stops. Events logged
  // afterwards are stored and sent by the next run.
  void Shutdown();

  std::size_t QueuedEvents() const { return queue_.Size(); }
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

  void Record(const std::string& eventType, nlohmann::ordered_json eventProperties,
              nlohmann::ordered_json userProperties, const Revenue* revenue);
  void Info(const std::string& message) const;
  void RequestFlush();
  void WorkerLoop();
  // Uploads batches until the queue is empty or an upload fails. The last
  // pass makes no waits and ends at the shutdown time-out.
  void UploadPass(bool last);
  // Waits unless the worker is told to stop; false when it is.
  bool WaitUnlessStopping(std::chrono::milliseconds delay);
  std::int64_t NowMs() const;

  ProductAnalyticsOptions options_;
  EventQueue queue_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string apiKey_;
  bool optOut_ = false;
  bool optOutSet_ = false;
  std::optional<std::string> userId_;
  std::int64_t sessionId_ = -1;
  std::string deviceId_;
  std::string endpoint_;
  std::mt19937_64 random_;
  bool flushRequested_ = false;
  bool stopping_ = false;

  std::atomic<bool> logging_{true};
  std::atomic<std::size_t> sinceFlush_{0};
  // Used by the worker only.
  Backoff backoff_;

  std::mutex lifecycle_;
  std::thread worker_;
};

}  // namespace platform::analytics

#include "platform/analytics/ProductAnalytics.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/Log.h"
#include "platform/analytics/BatchFormat.h"
#include "platform/analytics/DeviceId.h"
#include "platform/analytics/Endpoint.h"

namespace platform::analytics {
namespace {

using Json = nlohmann::ordered_json;
using Kind = Verdict::Kind;

constexpr const char* kPrefix = "ProductAnalytics: ";
constexpr const char* kOptOutKey = "opt_out";
// Room left in a batch for the envelope and the device id of one event.
constexpr std::size_t kEnvelopeReserve = 512;

std::uint64_t SeedFrom(const std::optional<std::uint64_t>& seed) {
  if (seed) return *seed;
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

std::string Describe(const engine::WebResponse& response) {
  std::string text = engine::WebResultName(response.result);
  if (response.status != 0) text += ", status " + std::to_string(response.status);
  if (!response.error.empty()) text += ": " + response.error;
  return text;
}

std::string Plural(std::size_t count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

ProductAnalytics::ProductAnalytics(ProductAnalyticsOptions options)
    : options_(std::move(options)),
      queue_(options_.maxQueuedEvents),
      random_(SeedFrom(options_.seed)),
      backoff_(options_.backoffBase, options_.backoffMax, random_()) {
  // Makes the log's state older than this client, so the shared instance can
  // still write to the log while it is destroyed at exit.
  engine::Log::RemoveListener(0);
  if (!options_.post) options_.post = [](const engine::WebRequest& request) { return engine::SendBlocking(request); };
  options_.maxBatchEvents = std::max<std::size_t>(options_.maxBatchEvents, 1);
  options_.flushAfterEvents = std::max<std::size_t>(options_.flushAfterEvents, 1);
  options_.requestTimeoutSeconds = std::max(options_.requestTimeoutSeconds, 1);
}

ProductAnalytics::~ProductAnalytics() { Shutdown(); }

ProductAnalytics& ProductAnalytics::Instance() {
  static ProductAnalytics instance;
  return instance;
}

std::int64_t ProductAnalytics::NowMs() const {
  if (options_.nowMs) return options_.nowMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ProductAnalytics::Info(const std::string& message) const {
  if (logging_.load(std::memory_order_relaxed)) engine::Log::Info(kPrefix + message);
}

void ProductAnalytics::Configure(const std::filesystem::path& dataDir, const std::string& endpoint) {
  Shutdown();
  queue_.Open(dataDir);
  {
    std::lock_guard lock(mutex_);
    deviceId_ = LoadOrCreateDeviceId(dataDir, random_);
  }
  bool optOut = false;
  bool explicitChoice = false;
  {
    std::lock_guard lock(mutex_);
    explicitChoice = optOutSet_;
    optOut = optOut_;
  }
  if (explicitChoice) {
    queue_.SetMeta(kOptOutKey, optOut ? "1" : "0");
  } else if (const auto stored = queue_.Meta(kOptOutKey)) {
    std::lock_guard lock(mutex_);
    optOut_ = *stored == "1";
  }

  if (endpoint.empty()) {
    Info("no analytics endpoint; events stay in the local queue");
    return;
  }
  if (!IsUsableEndpoint(endpoint)) {
    engine::Log::Error(std::string(kPrefix) +
                       "the analytics endpoint is not an http or https URL; events stay in the local queue");
    return;
  }
  std::lock_guard lifecycle(lifecycle_);
  {
    std::lock_guard lock(mutex_);
    endpoint_ = endpoint;
    stopping_ = false;
    flushRequested_ = false;
  }
  queue_.UseBackgroundCheckpoints();
  worker_ = std::thread([this] { WorkerLoop(); });
}

void ProductAnalytics::Init(const std::string& apiKey) {
  if (apiKey.empty()) {
    engine::Log::Warning(std::string(kPrefix) + "Init without an api key; events stay queued");
    return;
  }
  const std::int64_t now = NowMs();
  {
    std::lock_guard lock(mutex_);
    apiKey_ = apiKey;
    if (sessionId_ < 0) sessionId_ = now;
  }
  Info("api key set");
}

void ProductAnalytics::SetOptOut(bool optOut) {
  {
    std::lock_guard lock(mutex_);
    optOut_ = optOut;
    optOutSet_ = true;
  }
  queue_.SetMeta(kOptOutKey, optOut ? "1" : "0");
  Info(optOut ? "opted out" : "opted in");
}

void ProductAnalytics::SetLogging(bool enabled) { logging_.store(enabled, std::memory_order_relaxed); }

void ProductAnalytics::SetUserId(std::optional<std::string> userId) {
  std::lock_guard lock(mutex_);
  userId_ = std::move(userId);
}

void ProductAnalytics::SetUserProperties(const Json& properties) {
  if (properties.is_null() || (properties.is_object() && properties.empty())) return;
  if (!properties.is_object()) {
    engine::Log::Warning(std::string(kPrefix) + "user properties must be a table of names and values; ignored");
    return;
  }
  Record("$identify", Json::object(), Json{{"$set", properties}}, nullptr);
}

void ProductAnalytics::SetUserProperty(const std::string& name, int value) {
  Record("$identify", Json::object(), Json{{"$set", Json{{name, value}}}}, nullptr);
}

void ProductAnalytics::LogEvent(const std::string& eventType) {
  Record(eventType, Json::object(), Json::object(), nullptr);
}

void ProductAnalytics::LogEvent(const std::string& eventType, const Json& properties) {
  if (properties.is_null()) {
    Record(eventType, Json::object(), Json::object(), nullptr);
    return;
  }
  if (!properties.is_object()) {
    engine::Log::Warning(kPrefix + std::string("the properties of event ") + eventType +
                         " are not a table; the event is logged without them");
    Record(eventType, Json::object(), Json::object(), nullptr);
    return;
  }
  Record(eventType, properties, Json::object(), nullptr);
}

void ProductAnalytics::LogRevenue(const std::string& productId, int quantity, double price) {
  if (!std::isfinite(price)) {
    engine::Log::Warning(kPrefix + std::string("revenue of ") + productId + " has no finite price; not logged");
    return;
  }
  const Revenue revenue{productId, quantity, price};
  Record("revenue_amount", Json::object(), Json::object(), &revenue);
}

void ProductAnalytics::Record(const std::string& eventType, Json eventProperties, Json userProperties,
                              const Revenue* revenue) {
  if (eventType.empty()) {
    engine::Log::Warning(std::string(kPrefix) + "an event without a name is not logged");
    return;
  }
  const std::int64_t time = NowMs();
  Json event;
  {
    std::lock_guard lock(mutex_);
    if (optOut_) return;
    event["event_type"] = eventType;
    if (userId_) event["user_id"] = *userId_;
    event["time"] = time;
    event["event_properties"] = std::move(eventProperties);
    event["user_properties"] = std::move(userProperties);
    event["insert_id"] = RandomId(random_);
    event["session_id"] = sessionId_;
  }
  if (revenue) {
    event["price"] = revenue->price;
    event["quantity"] = revenue->quantity;
    event["productId"] = revenue->productId;
    event["revenue"] = revenue->price * revenue->quantity;
  }
  const std::string body = ToJsonText(event);
  if (body.size() + kEnvelopeReserve >= options_.maxBatchBytes) {
    engine::Log::Warning(kPrefix + std::string("event ") + eventType + " is too large to send (" +
                         std::to_string(body.size()) + " bytes); not logged");
    return;
  }
  queue_.Push(body);
  if (sinceFlush_.fetch_add(1, std::memory_order_relaxed) + 1 >= options_.flushAfterEvents) RequestFlush();
}

void ProductAnalytics::RequestFlush() {
  sinceFlush_.store(0, std::memory_order_relaxed);
  Flush();
}

void ProductAnalytics::Flush() {
  {
    std::lock_guard lock(mutex_);
    flushRequested_ = true;
  }
  wake_.notify_all();
}

void ProductAnalytics::Shutdown() {
  std::lock_guard lifecycle(lifecycle_);
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

bool ProductAnalytics::OptOut() const {
  std::lock_guard lock(mutex_);
  return optOut_;
}

bool ProductAnalytics::IsInitialized() const {
  std::lock_guard lock(mutex_);
  return !apiKey_.empty();
}

std::string ProductAnalytics::DeviceId() const {
  std::lock_guard lock(mutex_);
  return deviceId_;
}

std::int64_t ProductAnalytics::SessionId() const {
  std::lock_guard lock(mutex_);
  return sessionId_;
}

bool ProductAnalytics::WaitUnlessStopping(std::chrono::milliseconds delay) {
  queue_.CheckpointIfDue();
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void ProductAnalytics::WorkerLoop() {
  auto next = std::chrono::steady_clock::now() + options_.flushInterval;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait_until(lock, next, [this] { return flushRequested_ || stopping_; });
    if (stopping_) break;
    flushRequested_ = false;
    lock.unlock();
    UploadPass(false);
    queue_.CheckpointIfDue();
    lock.lock();
    next = std::chrono::steady_clock::now() + options_.flushInterval;
  }
  lock.unlock();
  UploadPass(true);
}

void ProductAnalytics::UploadPass(bool last) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options_.shutdownTimeout;
  const int lastTimeout = static_cast<int>(
      std::max<std::int64_t>(1, (options_.shutdownTimeout.count() + 999) / 1000));
  sinceFlush_.store(0, std::memory_order_relaxed);
  std::size_t maxEvents = options_.maxBatchEvents;

  while (true) {
    if (last && Clock::now() >= deadline) return;
    std::string apiKey;
    std::string deviceId;
    std::string endpoint;
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && !last) return;
      if (apiKey_.empty() || optOut_) return;
      apiKey = apiKey_;
      deviceId = deviceId_;
      endpoint = endpoint_;
    }
    const std::vector<EventQueue::Row> rows = queue_.Front(maxEvents);
    if (rows.empty()) return;

    BatchBody body(apiKey);
    std::vector<std::int64_t> ids;
    std::vector<std::int64_t> unusable;
    std::vector<std::string> types;
    for (const EventQueue::Row& row : rows) {
      const std::string event = EventForUpload(row.body, deviceId);
      if (event.empty() || (ids.empty() && body.SizeWith(event) >= options_.maxBatchBytes)) {
        // Damaged, or too large for any batch: it can never be sent.
        unusable.push_back(row.id);
        continue;
      }
      if (body.SizeWith(event) >= options_.maxBatchBytes) break;
      body.Add(event);
      ids.push_back(row.id);
    }
    if (!unusable.empty()) {
      engine::Log::Warning(kPrefix + std::string("dropped ") + Plural(unusable.size(), "stored event") +
                           " that cannot be sent");
      queue_.Remove(unusable);
    }
    if (ids.empty()) continue;

    engine::WebRequest request;
    request.method = engine::WebRequest::Method::PostBody;
    request.url = endpoint;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
    request.body = body.Finish();
    request.timeoutSeconds = last ? std::min(lastTimeout, options_.requestTimeoutSeconds) : options_.requestTimeoutSeconds;
    const engine::WebResponse response = options_.post(request);
    const Verdict verdict = ClassifyAnswer(response, ids.size());

    switch (verdict.kind) {
      case Kind::Sent:
        queue_.Remove(ids);
        backoff_.Reset();
        Info("sent " + Plural(ids.size(), "event"));
        continue;
      case Kind::TooLarge:
        if (ids.size() > 1) {
          maxEvents = std::max<std::size_t>(ids.size() / 2, 1);
          Info("the endpoint found a batch of " + Plural(ids.size(), "event") + " too large; sending " +
               std::to_string(maxEvents) + " at a time");
        } else {
          engine::Log::Warning(std::string(kPrefix) + "the endpoint refuses an event as too large; dropped it");
          queue_.Remove(ids);
        }
        continue;
      case Kind::DropListed: {
        std::vector<std::int64_t> invalid;
        for (const std::size_t position : verdict.invalid) invalid.push_back(ids[position]);
        engine::Log::Warning(kPrefix + std::string("the endpoint refused ") + Plural(invalid.size(), "event") + " of " +
                             std::to_string(ids.size()) + " as invalid; dropped them, sending the rest");
        queue_.Remove(invalid);
        continue;
      }
      case Kind::DropBatch:
        engine::Log::Warning(kPrefix + std::string("the endpoint refused a batch of ") + Plural(ids.size(), "event") +
                             " (status 400) without naming invalid events; dropped the batch");
        queue_.Remove(ids);
        continue;
      case Kind::Throttled:
        if (last) return;
        Info("the endpoint asks to slow down; waiting " + std::to_string(options_.throttleWait.count()) + " ms");
        if (!WaitUnlessStopping(options_.throttleWait)) return;
        continue;
      case Kind::KeyRefused:
      case Kind::Retry: {
        if (last) return;
        const std::chrono::milliseconds delay = backoff_.Next();
        if (verdict.kind == Kind::KeyRefused) {
          engine::Log::Error(kPrefix + std::string("the endpoint refused the api key; events stay queued, retrying in ") +
                             std::to_string(delay.count()) + " ms");
        } else {
          Info("upload failed (" + Describe(response) + "); retrying in " + std::to_string(delay.count()) + " ms");
        }
        if (!WaitUnlessStopping(delay)) return;
        continue;
      }
    }
  }
}

}  // namespace platform::analytics

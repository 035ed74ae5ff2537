/*
 * Turns each logged call into one JSON text in Record and pushes it to the queue, from which the
 * uploader's worker sends it. The device id and the key are not in that text: the worker gets them
 * from NextEnvelope when it uploads, so events can be logged before either is known. The queue is
 * held from construction until Init releases it. mutex_ guards the key, the opt-out flag, the user
 * id, the session, the device id and the random generator; queue calls are made outside it.
 */
#include "platform/analytics/ProductAnalytics.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/Installed.h"
#include "engine/Json.h"
#include "engine/Log.h"
#include "platform/analytics/BatchFormat.h"
#include "platform/analytics/DeviceId.h"
#include "platform/analytics/JsonText.h"

namespace platform::analytics {
namespace {

using engine::Json;

constexpr const char* kOptOutKey = "opt_out";
// Room left in a batch for the envelope and the device id of one event.
constexpr std::size_t kEnvelopeReserve = 512;
// Most events fit in this many bytes.
constexpr std::size_t kBodyReserve = 512;

// One shared object lets the calls without properties pass a reference instead of building an
// empty table each time.
const Json& EmptyObject() {
  static const Json empty = Json::object();
  return empty;
}

}  // namespace

const QueueFile ProductAnalytics::kQueueFile{"analytics.db", "ProductAnalytics"};

// Members are initialised in the order of their declaration, so random_ is already seeded when it
// draws the number for uploader_. Moving random_ below uploader_ in the class would read it before
// it exists.
ProductAnalytics::ProductAnalytics(ProductAnalyticsOptions options)
    : options_(std::move(options)),
      queue_(kQueueFile, options_.maxQueuedEvents),
      random_(options_.Seed()),
      uploader_(queue_, log_, options_, random_()) {
  queue_.HoldUntilReleased();
}

ProductAnalytics::~ProductAnalytics() { Shutdown(); }

ProductAnalytics& ProductAnalytics::Instance() {
  return engine::Installed<ProductAnalytics>::Get("ProductAnalytics");
}

void ProductAnalytics::Configure(const std::filesystem::path& dataDir, const std::string& endpoint) {
  // The worker has to be stopped before the queue is opened again under it; this also lets
  // Configure be called a second time.
  Shutdown();
  queue_.Open(dataDir);
  {
    std::lock_guard lock(mutex_);
    deviceId_ = LoadOrCreateDeviceId(dataDir, random_);
  }
  {
    // A choice made before now wins over the stored one and is stored.
    std::lock_guard choice(optOutMutex_);
    const auto stored = queue_.Meta(kOptOutKey);
    bool optOut = false;
    bool explicitChoice = false;
    {
      std::lock_guard lock(mutex_);
      explicitChoice = optOutSet_;
      // Only a stored "1" means opted out. With no stored value the flag keeps what it had, which
      // is false in a new client.
      if (!explicitChoice && stored) optOut_ = *stored == "1";
      optOut = optOut_;
    }
    if (explicitChoice) queue_.SetMeta(kOptOutKey, optOut ? "1" : "0");
  }

  // Started last, since the worker may call NextEnvelope at once and needs the stored opt-out and
  // the device id in place.
  uploader_.Start(endpoint, "analytics endpoint", [this] { return NextEnvelope(); });
}

std::optional<BatchUploader::Envelope> ProductAnalytics::NextEnvelope() {
  std::lock_guard lock(mutex_);
  if (apiKey_.empty() || optOut_) return std::nullopt;
  // The device id is copied into the function, so the worker can wrap stored events without
  // holding mutex_.
  return BatchUploader::Envelope{ApiKeyBatchHead(apiKey_),
                                 [deviceId = deviceId_](const std::string& stored) {
                                   return EventForUpload(stored, deviceId);
                                 }};
}

void ProductAnalytics::Init(const std::string& apiKey) {
  if (apiKey.empty()) {
    log_.Warning("Init without an api key; events stay queued");
    return;
  }
  const std::int64_t now = options_.Now();
  {
    std::lock_guard lock(mutex_);
    apiKey_ = apiKey;
    // A repeated Init replaces the key but keeps the running session: after Init at 1000 and again
    // at 5000 the session id is still 1000.
    if (sessionId_ < 0) sessionId_ = now;
  }
  // Released after the key is set, so that events are not free to go while NextEnvelope still has
  // no key to send them with.
  queue_.Release();
  log_.Info("api key set");
}

void ProductAnalytics::SetOptOut(bool optOut) {
  {
    std::lock_guard choice(optOutMutex_);
    {
      std::lock_guard lock(mutex_);
      optOut_ = optOut;
      optOutSet_ = true;
    }
    queue_.SetMeta(kOptOutKey, optOut ? "1" : "0");
  }
  log_.Info(optOut ? "opted out" : "opted in");
}


void ProductAnalytics::SetLogging(bool enabled) { log_.SetInfo(enabled); }

void ProductAnalytics::SetUserId(std::optional<std::string> userId) {
  std::lock_guard lock(mutex_);
  userId_ = std::move(userId);
}

void ProductAnalytics::SetUserProperties(const Json& properties) {
  // Null and an empty table are nothing to set, so they are passed over without a warning, unlike
  // a number or a list.
  if (properties.is_null() || (properties.is_object() && properties.empty())) return;
  if (!properties.is_object()) {
    log_.Warning("user properties must be a table of names and values; ignored");
    return;
  }
  Record("$identify", EmptyObject(), properties, nullptr);
}

void ProductAnalytics::SetUserProperty(const std::string& name, int value) {
  Record("$identify", EmptyObject(), Json{{name, value}}, nullptr);
}

void ProductAnalytics::LogEvent(const std::string& eventType) { Record(eventType, EmptyObject(), EmptyObject(), nullptr); }

void ProductAnalytics::LogEvent(const std::string& eventType, const Json& properties) {
  LogEvent(eventType, properties, EmptyObject());
}

void ProductAnalytics::LogEvent(const std::string& eventType, const Json& properties, const Json& setUserProperties) {
  if (!properties.is_null() && !properties.is_object()) {
    log_.Warning("the properties of event " + eventType + " are not a table; the event is logged without them");
  }
  // Null properties also become an empty object here, but without the warning, as they simply mean
  // none were given.
  Record(eventType, properties.is_object() ? properties : EmptyObject(), setUserProperties, nullptr);
}

void ProductAnalytics::LogRevenue(const std::string& productId, int quantity, double price) {
  LogRevenue(productId, quantity, price, EmptyObject());
}

void ProductAnalytics::LogRevenue(const std::string& productId, int quantity, double price,
                                  const Json& setUserProperties) {
  // JSON has no way to write NaN or infinity as a number, so such a price is refused before an
  // event is built.
  if (!std::isfinite(price)) {
    log_.Warning("revenue of " + productId + " has no finite price; not logged");
    return;
  }
  // Holds productId by reference, which is enough because Record finishes with it before this call
  // returns.
  const Revenue revenue{productId, quantity, price};
  Record("revenue_amount", EmptyObject(), setUserProperties, &revenue);
}

void ProductAnalytics::Record(const std::string& eventType, const Json& eventProperties, const Json& setUserProperties,
                              const Revenue* revenue) {
  if (eventType.empty()) {
    log_.Warning("an event without a name is not logged");
    return;
  }
  const std::int64_t time = options_.Now();
  // The stored event, written field by field in the order it is sent.
  std::string body;
  body.reserve(kBodyReserve);
  body += "{\"event_type\":";
  AppendJsonString(body, eventType);
  {
    // One lock covers the opt-out check, the user id, the session id and the draw from random_, so
    // an event never mixes values from before and after a change on another thread. An early
    // return just discards the text begun above.
    std::lock_guard lock(mutex_);
    if (optOut_) return;
    if (userId_) {
      body += ",\"user_id\":";
      AppendJsonString(body, *userId_);
    }
    body += ",\"time\":";
    AppendJsonInteger(body, time);
    body += ",\"event_properties\":";
    AppendJson(body, eventProperties);
    body += ",\"user_properties\":";
    // A value that is not an object ends up here as {} too, without a warning. {"level": 3} is
    // written as {"$set":{"level":3}}.
    if (setUserProperties.is_object() && !setUserProperties.empty()) {
      body += "{\"$set\":";
      AppendJson(body, setUserProperties);
      body += '}';
    } else {
      body += "{}";
    }
    body += ",\"insert_id\":\"";
    AppendRandomId(body, random_);
    body += "\",\"session_id\":";
    // This is -1 for events logged before Init; the stored text is not updated when the session
    // starts.
    AppendJsonInteger(body, sessionId_);
  }
  if (revenue) {
    body += ",\"price\":";
    AppendJson(body, Json(revenue->price));
    body += ",\"quantity\":";
    AppendJsonInteger(body, revenue->quantity);
    body += ",\"productId\":";
    AppendJsonString(body, revenue->productId);
    body += ",\"revenue\":";
    // The total is stored beside its parts: a price of 1.5 and a quantity of 3 give a revenue of
    // 4.5.
    AppendJson(body, Json(revenue->price * revenue->quantity));
  }
  body += '}';
  // An event has to fit in a batch by itself, or it could not be sent. With a limit of 10000
  // bytes, a body of 9487 passes and one of 9488 is dropped, since 9488 + 512 reaches the limit.
  if (body.size() + kEnvelopeReserve >= options_.maxBatchBytes) {
    log_.Warning("event " + eventType + " is too large to send (" + std::to_string(body.size()) +
                 " bytes); not logged");
    return;
  }
  // Stored before the uploader is told, so a worker that wakes at once finds the row.
  queue_.Push(body);
  uploader_.Queued();
}

void ProductAnalytics::Flush() { uploader_.Flush(); }

void ProductAnalytics::Shutdown() { uploader_.Stop(); }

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

}  // namespace platform::analytics

#include "platform/kestrune/MakerAnalytics.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "engine/Installed.h"
#include "engine/Json.h"
#include "platform/analytics/DeviceId.h"
#include "platform/analytics/JsonText.h"
#include "platform/kestrune/KestruneApplication.h"

namespace platform::kestrune {
namespace {

using engine::Json;

// Most events fit in this many bytes.
constexpr std::size_t kBodyReserve = 256;

// A stored event is sent as it was stored; a row that is not a JSON object
// was damaged and can never be sent.
std::string StoredEventText(const std::string& stored) {
  // The parser ends a text at a NUL byte: a text that holds one is not the
  // object it starts with, and sent as it is it would spoil its batch.
  const bool object = !stored.empty() && stored.front() == '{' && stored.find('\0') == std::string::npos;
  return object && Json::accept(stored) ? stored : std::string();
}

}  // namespace

const analytics::QueueFile MakerAnalytics::kQueueFile{"maker-analytics.db", "MakerAnalytics"};

MakerAnalytics::MakerAnalytics(analytics::ClientOptions options)
    : options_(std::move(options)),
      queue_(kQueueFile, options_.maxQueuedEvents),
      random_(options_.Seed()),
      uploader_(queue_, log_, options_, random_()) {}

MakerAnalytics::~MakerAnalytics() { Shutdown(); }

MakerAnalytics& MakerAnalytics::Instance() { return engine::Installed<MakerAnalytics>::Get("MakerAnalytics"); }

void MakerAnalytics::Configure(const std::filesystem::path& dataDir, const std::string& endpoint) {
  Shutdown();
  queue_.Open(dataDir);
  uploader_.Start(endpoint, "maker analytics endpoint", [this] { return NextEnvelope(); });
}

std::optional<analytics::BatchUploader::Envelope> MakerAnalytics::NextEnvelope() {
  return analytics::BatchUploader::Envelope{"{\"sent_at\":" + std::to_string(options_.SendingNow()) + ",\"events\":[",
                                            StoredEventText};
}

void MakerAnalytics::LogEvent(const std::vector<std::string>& texts, const std::string& userId) {
  if (texts.empty() || texts.front().empty()) {
    log_.Warning("an event without a name is not logged");
    return;
  }
  // The stored event, written field by field in the order it is sent.
  std::string body;
  body.reserve(kBodyReserve);
  body += "{\"event_id\":\"";
  {
    std::lock_guard lock(mutex_);
    analytics::AppendRandomId(body, random_);
  }
  body += "\",\"time\":";
  analytics::AppendJsonInteger(body, options_.Now());
  body += ",\"user_id\":";
  analytics::AppendJsonString(body, userId);
  body += ",\"name\":";
  analytics::AppendJsonString(body, texts.front());
  body += ",\"params\":[";
  for (std::size_t i = 1; i < texts.size(); ++i) {
    if (i > 1) body += ',';
    analytics::AppendJsonString(body, texts[i]);
  }
  body += "]}";
  queue_.Push(body);
  uploader_.Queued();
}

void MakerAnalytics::Flush() { uploader_.Flush(); }

void MakerAnalytics::Shutdown() { uploader_.Stop(); }

void MakerAnalytics::ReceiveNativeEvents() {
  KestruneApplication::SetEventSink(
      [](const std::vector<std::string>& texts) { Instance().LogEvent(texts, KestruneApplication::UserId()); });
}

engine::Result<std::vector<std::string>> MakerAnalytics::QueuedEventsAsSent(const std::filesystem::path& dataDir) {
  auto stored = analytics::EventQueue::ReadStored(kQueueFile, dataDir);
  if (!stored) return stored;
  std::erase_if(*stored, [](const std::string& body) { return StoredEventText(body).empty(); });
  return stored;
}

}  // namespace platform::kestrune

#include "platform/kestrune/MakerAnalytics.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/analytics/BatchFormat.h"
#include "platform/analytics/DeviceId.h"
#include "platform/kestrune/KestruneApplication.h"

namespace platform::kestrune {
namespace {

using Json = nlohmann::ordered_json;

// A stored event is sent as it was stored; a row that is not a JSON object
// was damaged and can never be sent.
std::string StoredEventText(const std::string& stored) {
  return !stored.empty() && stored.front() == '{' && Json::accept(stored) ? stored : std::string();
}

}  // namespace

const analytics::QueueFile MakerAnalytics::kQueueFile{"maker-analytics.db", "MakerAnalytics"};

MakerAnalytics::MakerAnalytics(analytics::ClientOptions options)
    : options_(std::move(options)),
      queue_(kQueueFile, options_.maxQueuedEvents),
      random_(options_.Seed()),
      uploader_(queue_, log_, options_, random_()) {}

MakerAnalytics::~MakerAnalytics() { Shutdown(); }

MakerAnalytics& MakerAnalytics::Instance() {
  static MakerAnalytics instance;
  return instance;
}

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
  Json params = Json::array();
  for (std::size_t i = 1; i < texts.size(); ++i) params.push_back(texts[i]);
  Json event;
  {
    std::lock_guard lock(mutex_);
    event["event_id"] = analytics::RandomId(random_);
  }
  event["time"] = options_.Now();
  event["user_id"] = userId;
  event["name"] = texts.front();
  event["params"] = std::move(params);
  queue_.Push(analytics::ToJsonText(event));
  uploader_.Queued();
}

void MakerAnalytics::Flush() { uploader_.Flush(); }

void MakerAnalytics::Shutdown() { uploader_.Stop(); }

void MakerAnalytics::ReceiveNativeEvents() {
  KestruneApplication::SetEventSink(
      [](const std::vector<std::string>& texts) { Instance().LogEvent(texts, KestruneApplication::UserId()); });
}

std::optional<std::vector<std::string>> MakerAnalytics::QueuedEventsAsSent(const std::filesystem::path& dataDir,
                                                                           std::string& error) {
  auto stored = analytics::EventQueue::ReadStored(kQueueFile, dataDir, error);
  if (!stored) return std::nullopt;
  std::erase_if(*stored, [](const std::string& body) { return StoredEventText(body).empty(); });
  return stored;
}

}  // namespace platform::kestrune

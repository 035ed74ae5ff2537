// Analytics queue files of any content, as another hand or an earlier run
// may leave them: event rows of any stored type and text, the queue's own
// settings (the held run, the opt-out choice) with any value, any device id
// file. For both clients, what `cubeflow analytics-queue` lists is exactly
// what the next run uploads, every request is JSON, and a queue that was sent
// is empty afterwards.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "fuzz/FuzzSupport.h"
#include "platform/analytics/EventQueue.h"
#include "platform/analytics/ProductAnalytics.h"
#include "platform/analytics/QueueSnapshot.h"
#include "platform/kestrune/MakerAnalytics.h"

namespace {

namespace fs = std::filesystem;
namespace pa = platform::analytics;
using Json = nlohmann::ordered_json;

constexpr const char* kEndpoint = "http://127.0.0.1:9/batch";

// A fresh queue file as the queue itself makes it.
std::string FreshFile(const pa::QueueFile& kind) {
  const fs::path dir = fuzz::ScratchDir() / ("fresh-" + kind.fileName);
  {
    pa::EventQueue queue(kind);
    FUZZ_CHECK(queue.Open(dir));
  }
  return fuzz::ReadAll(kind.In(dir));
}

// One stored value of the input: any text, or a number or bytes where a text
// belongs.
void BindAny(FuzzedDataProvider& in, sqlite3_stmt* stmt, int index, const std::string& text) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: sqlite3_bind_int64(stmt, index, in.ConsumeIntegral<std::int64_t>()); break;
    case 1: sqlite3_bind_double(stmt, index, in.ConsumeFloatingPoint<double>()); break;
    case 2: sqlite3_bind_blob64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT); break;
    default: sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8); break;
  }
}

// An event body: mostly objects, so the fuzzer gets past the JSON check.
std::string Body(FuzzedDataProvider& in) {
  const std::string text = in.ConsumeRandomLengthString(80);
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return text;
    case 1: return "{\"event_type\":\"E\",\"device_id\":\"old\",\"x\":" + text + "}";
    default: {
      Json event = Json::object();
      event["event_type"] = text;
      event["insert_id"] = std::to_string(in.ConsumeIntegral<std::uint16_t>());
      return engine::ToJsonText(event);
    }
  }
}

void WriteQueue(FuzzedDataProvider& in, const fs::path& file) {
  sqlite3* db = nullptr;
  FUZZ_CHECK(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK);
  sqlite3_stmt* event = nullptr;
  sqlite3_stmt* meta = nullptr;
  const char* insertEvent = "INSERT INTO events (id, body) VALUES (?1, ?2)";
  const char* insertMeta = "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)";
  FUZZ_CHECK(sqlite3_prepare_v2(db, insertEvent, -1, &event, nullptr) == SQLITE_OK);
  FUZZ_CHECK(sqlite3_prepare_v2(db, insertMeta, -1, &meta, nullptr) == SQLITE_OK);
  // Rising ids with gaps where rows were sent: from 1 up as a queue makes
  // them, or from anywhere, below zero too, as another hand may.
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min() + 8;
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max() - 64;
  std::int64_t id = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int64_t>(-20, 3)
                                     : in.ConsumeIntegralInRange<std::int64_t>(kLowest, kHighest);
  const int rows = in.ConsumeIntegralInRange(0, 16);
  for (int i = 0; i < rows && in.remaining_bytes() > 0; ++i) {
    id += in.ConsumeIntegralInRange<std::int64_t>(1, 3);
    sqlite3_bind_int64(event, 1, id);
    BindAny(in, event, 2, Body(in));
    sqlite3_step(event);
    sqlite3_reset(event);
    sqlite3_clear_bindings(event);
  }
  const auto setMeta = [&](const char* key, const std::string& value, bool anyType) {
    sqlite3_bind_text(meta, 1, key, -1, SQLITE_STATIC);
    if (anyType) {
      BindAny(in, meta, 2, value);
    } else {
      sqlite3_bind_text64(meta, 2, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    sqlite3_step(meta);
    sqlite3_reset(meta);
    sqlite3_clear_bindings(meta);
  };
  // A held run's first row id, as a queue writes it, or any value; any run
  // mark, or none.
  if (in.ConsumeBool()) {
    const std::string firstHeld = std::to_string(id - in.ConsumeIntegralInRange(-1, 4));
    const std::string heldFrom = in.ConsumeBool() ? firstHeld : in.ConsumeRandomLengthString(8);
    setMeta("held_from", heldFrom, in.ConsumeBool());
    if (in.ConsumeBool()) setMeta("held_run", in.ConsumeRandomLengthString(24), true);
  }
  if (in.ConsumeBool()) {
    setMeta("opt_out", in.ConsumeBool() ? std::string(in.ConsumeBool() ? "1" : "0") : in.ConsumeRandomLengthString(8),
            true);
  }
  sqlite3_finalize(event);
  sqlite3_finalize(meta);
  FUZZ_CHECK(sqlite3_close(db) == SQLITE_OK);
}

// Every request a client sends, answered 200.
struct Recorder {
  std::mutex mutex;
  std::vector<Json> events;

  pa::ClientOptions Options() {
    pa::ClientOptions options;
    options.seed = 1;
    options.nowMs = [] { return std::int64_t{1700000000000}; };
    options.post = [this](const engine::WebRequest& request) {
      const Json body = Json::parse(request.body, nullptr, false);
      FUZZ_CHECK(body.is_object() && body.contains("events") && body["events"].is_array());
      std::lock_guard lock(mutex);
      for (const Json& event : body["events"]) events.push_back(event);
      return engine::WebResponse{engine::WebResult::Success, 200, "{}", ""};
    };
    return options;
  }
};

Json WithoutDeviceId(Json event) {
  event.erase("device_id");
  return event;
}

std::vector<Json> Parsed(const std::vector<std::string>& texts) {
  std::vector<Json> events;
  for (const std::string& text : texts) {
    events.push_back(Json::parse(text, nullptr, false));
    FUZZ_CHECK(events.back().is_object());
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  static const std::string freshProduct = FreshFile(pa::ProductAnalytics::kQueueFile);
  static const std::string freshMaker = FreshFile(platform::kestrune::MakerAnalytics::kQueueFile);
  FuzzedDataProvider in(data, size);
  const fs::path dir = fuzz::ScratchDir() / "data";
  fs::create_directories(dir);
  fuzz::Empty(dir);
  const fs::path productFile = pa::ProductAnalytics::kQueueFile.In(dir);
  const fs::path makerFile = platform::kestrune::MakerAnalytics::kQueueFile.In(dir);
  std::ofstream(productFile, std::ios::binary) << freshProduct;
  std::ofstream(makerFile, std::ios::binary) << freshMaker;
  if (in.ConsumeBool()) {
    std::ofstream(dir / "analytics-device-id", std::ios::binary) << in.ConsumeRandomLengthString(70);
  }
  WriteQueue(in, productFile);
  WriteQueue(in, makerFile);

  const auto listed = pa::QueuedEventsAsSent(dir);
  FUZZ_CHECK(static_cast<bool>(listed));
  const auto listedMaker = platform::kestrune::MakerAnalytics::QueuedEventsAsSent(dir);
  FUZZ_CHECK(static_cast<bool>(listedMaker));

  Recorder product;
  bool optedOut = false;
  std::string deviceId;
  {
    pa::ProductAnalytics client(product.Options());
    client.Configure(dir, kEndpoint);
    optedOut = client.OptOut();
    deviceId = client.DeviceId();
    client.Init("fuzz key");
  }
  std::vector<Json> expected;
  for (const Json& event : Parsed(*listed)) expected.push_back(WithoutDeviceId(event));
  std::vector<Json> sent;
  for (const Json& event : product.events) {
    FUZZ_CHECK(event.value("device_id", "") == deviceId);
    sent.push_back(WithoutDeviceId(event));
  }
  const auto left = pa::QueuedEventsAsSent(dir);
  FUZZ_CHECK(static_cast<bool>(left));
  if (optedOut) {
    FUZZ_CHECK(sent.empty() && left->size() == listed->size());
  } else {
    FUZZ_CHECK(sent == expected && left->empty());
  }

  Recorder maker;
  {
    platform::kestrune::MakerAnalytics client(maker.Options());
    client.Configure(dir, kEndpoint);
  }
  FUZZ_CHECK(maker.events == Parsed(*listedMaker));
  const auto leftMaker = platform::kestrune::MakerAnalytics::QueuedEventsAsSent(dir);
  FUZZ_CHECK(leftMaker && leftMaker->empty());
  return 0;
}

// The collector's speed: product batches of 2,000 events taken from one
// client (goal: 50,000 events a second or more, on one core), and the
// dashboard's data requests with a million events stored (goal: under 100 ms
// each). Run on one core: taskset -c N cubeflow_bench --benchmark_filter=Collector
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "engine/Log.h"
#include "platform/collector/Collector.h"
#include "platform/collector/CollectorStore.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
namespace pc = platform::collector;
using engine::Json;

// Must divide the million events of FilledStore evenly, since the number of batches there is an
// integer division: 1,000,000 / 2,000 = 500.
constexpr int kBatch = 2000;
// Milliseconds, like the event times. Stored events and the request ranges below both count from
// it, so the ranges stay over the data if it changes.
constexpr std::int64_t kStart = 1'700'000'000'000;

// An event as the product client sends it; kind picks its type.
std::string EventText(int device, std::int64_t n, std::int64_t time) {
  // The order matters: here and in FilledStore, n % 5 == 2 adds a level and n % 5 == 4 adds
  // revenue. For n = 7 this gives GameOver with Level 7 % 7 + 1 = 1 and playing_days 7 % 3 = 1.
  static const char* kTypes[] = {"$identify", "StartSession", "GameOver", "ShowInterstitial", "revenue_amount"};
  const char* type = kTypes[n % 5];
  std::string text = std::string("{\"event_type\":\"") + type + "\",\"device_id\":\"device-" + std::to_string(device) +
                     "-0000-4000-8000-000000000000\",\"time\":" + std::to_string(time) +
                     ",\"event_properties\":" + (n % 5 == 2 ? "{\"Level\":" + std::to_string(n % 7 + 1) + ",\"Progress\":0.5}" : "{}") +
                     ",\"user_properties\":{\"$set\":{\"playing_days\":" + std::to_string(n % 3) + "}}" +
                     ",\"insert_id\":\"insert-" + std::to_string(n) + "-0000-4000-8000-000000000000\",\"session_id\":" +
                     std::to_string(kStart + device * 1000);
  if (n % 5 == 4) text += ",\"price\":0.0123,\"quantity\":1,\"productId\":\"af_interstitial\",\"revenue\":0.0123";
  return text + "}";
}

// Why a request got no 200: the transport's error or the status.
std::string Refusal(const std::string& what, const httplib::Result& result) {
  // Without a response there is no status or body to read, so this case has to come first.
  if (!result) return what + " failed: " + httplib::to_string(result.error());
  return what + " answered " + std::to_string(result->status) + ": " + result->body.substr(0, 200);
}

void BM_CollectorIngest(benchmark::State& state) {
  engine::Log::SetStderrSink(false);
  const TempDir dir("cubeflow-collector-bench");
  pc::CollectorOptions options;
  options.dir = dir.path();
  auto created = pc::Collector::Create(options);
  // Skipping before the loop ends the benchmark with the error and no timing.
  if (!created) return state.SkipWithError(created.Error().c_str());
  const auto collector = std::move(created).Value();
  if (const engine::Status started = collector->Start(); !started) return state.SkipWithError(started.Error().c_str());
  httplib::Client client("127.0.0.1", collector->Port());
  // Fresh events for every batch, made before the clock runs.
  std::vector<std::string> bodies;
  // Iterations(100) below fixes max_iterations, so there is one body for each pass and next never
  // runs past the end. n goes on from batch to batch, which keeps every insert_id distinct. Batch
  // 5 is from device 1, starts at n = 10,000 and at kStart + 500,000 ms, and spans 100 seconds.
  for (std::int64_t b = 0; b < state.max_iterations; ++b) {
    std::string body = "{\"api_key\":\"0123456789abcdef0123456789abcdef\",\"events\":[";
    for (int i = 0; i < kBatch; ++i) {
      if (i > 0) body += ',';
      body += EventText(static_cast<int>(b % 4), b * kBatch + i, kStart + (b * kBatch + i) * 50);
    }
    bodies.push_back(body + "]}");
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const auto result = client.Post("/2/httpapi", bodies[next++], "application/json");
    if (!result || result->status != 200) return state.SkipWithError(Refusal("a batch", result).c_str());
  }
  // Counts events, not batches, so the reported rate compares directly with the goal.
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["bytes_per_batch"] = static_cast<double>(bodies.front().size());
}
// Real time, because the collector answers outside this thread, whose own CPU time would leave
// that work out.
BENCHMARK(BM_CollectorIngest)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// A million events of 500 devices over a day, stored once for the requests below.
struct FilledStore {
  // Fills the store directly, without HTTP, then starts a collector on the same directory. The
  // inner block closes the store before the collector opens it. Any failure returns early with
  // error set and ready still false.
  FilledStore() {
    engine::Log::SetStderrSink(false);
    {
      auto opened = pc::CollectorStore::Open(dir.path());
      if (!opened) {
        error = "cannot open the store: " + opened.Error();
        return;
      }
      const auto store = std::move(opened).Value();
      constexpr std::int64_t kEvents = 1'000'000;
      for (std::int64_t b = 0; b < kEvents / kBatch; ++b) {
        std::vector<pc::ProductEvent> events(kBatch);
        for (int i = 0; i < kBatch; ++i) {
          const std::int64_t n = b * kBatch + i;
          pc::ProductEvent& event = events[static_cast<std::size_t>(i)];
          // Each device gets 2,000 events. As 500 is a multiple of 5, a device keeps one event
          // type: device 7 has only GameOver events.
          const int device = static_cast<int>(n % 500);
          // Events lie 86.4 ms apart: n = 500 falls at kStart + 43,200 ms, and the last one just
          // before the day ends. Multiplying first keeps the fraction from being lost, and the
          // product stays far inside 64 bits.
          const std::int64_t time = kStart + (n * 86'400'000) / kEvents;
          event.text = EventText(device, n, time);
          // Type and ids are read back from the text, so these fields cannot drift from what
          // EventText writes.
          const Json parsed = Json::parse(event.text);
          event.eventType = parsed["event_type"];
          event.deviceId = parsed["device_id"];
          event.insertId = parsed["insert_id"];
          event.timeMs = time;
          // A new session each hour for each device. The hour part varies by at most 24 over the
          // day, less than the 1,000 between devices, so no two devices share a session.
          event.sessionId = kStart + device * 1000 + time / 3'600'000;
          if (n % 5 == 4) {
            event.revenue = 0.0123;
            event.detail = "af_interstitial";
          }
          if (n % 5 == 2) event.detail = std::to_string(n % 7 + 1);
          event.playingDays = n % 3;
        }
        // The local named time ended with the inner loop, so this calls the C library's clock.
        if (const auto added = store->AddProduct("bench", events, time(nullptr)); !added) {
          error = "cannot fill the store: " + added.Error();
          return;
        }
      }
    }
    pc::CollectorOptions options;
    options.dir = dir.path();
    auto created = pc::Collector::Create(options);
    if (!created) {
      error = "cannot make the collector: " + created.Error();
      return;
    }
    collector = std::move(created).Value();
    if (const engine::Status started = collector->Start(); !started) {
      error = "cannot start the collector: " + started.Error();
      return;
    }
    ready = true;
  }
  // Built on the first call and kept for the process, so the requests share one fill. A failed
  // fill is not retried: each later benchmark is skipped with the same error.
  static FilledStore& Instance() {
    static FilledStore filled;
    return filled;
  }
  // Declared before collector, so it is destroyed after it and the directory outlives its user.
  const TempDir dir{"cubeflow-collector-bench"};
  std::unique_ptr<pc::Collector> collector;
  bool ready = false;
  std::string error;  // why it is not ready
};

void Request(benchmark::State& state, const std::string& path) {
  // The first call may fill the whole store, which stays untimed because it happens before the
  // loop.
  FilledStore& filled = FilledStore::Instance();
  if (!filled.ready) return state.SkipWithError(filled.error.c_str());
  httplib::Client client("127.0.0.1", filled.collector->Port());
  for (auto _ : state) {
    const auto result = client.Get(path.c_str());
    if (!result || result->status != 200) return state.SkipWithError(Refusal(path, result).c_str());
    benchmark::DoNotOptimize(result->body.size());
  }
}

const std::string kDay = "from=" + std::to_string(kStart) + "&to=" + std::to_string(kStart + 86'400'000);
// From 12 to 13 hours into the day, about 41,667 of the million events.
const std::string kHour = "from=" + std::to_string(kStart + 43'200'000) + "&to=" + std::to_string(kStart + 46'800'000);
// Must match the device_id that EventText writes. The leading ampersand lets it follow a range.
const std::string kDevice = "&device=device-7-0000-4000-8000-000000000000";

void BM_CollectorFiguresDay(benchmark::State& state) { Request(state, "/api/figures?" + kDay); }
void BM_CollectorFiguresHour(benchmark::State& state) { Request(state, "/api/figures?" + kHour); }
void BM_CollectorFiguresDeviceDay(benchmark::State& state) { Request(state, "/api/figures?" + kDay + kDevice); }
void BM_CollectorLastEvents(benchmark::State& state) { Request(state, "/api/events?limit=50&" + kDay); }
void BM_CollectorLastEventsDevice(benchmark::State& state) { Request(state, "/api/events?limit=50&" + kDay + kDevice); }
void BM_CollectorDevices(benchmark::State& state) { Request(state, "/api/devices"); }
void BM_CollectorSpan(benchmark::State& state) { Request(state, "/api/span"); }
// No fixed iteration count here: a request needs no input prepared for each pass, so the library
// can choose how many to run.
BENCHMARK(BM_CollectorFiguresDay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CollectorFiguresHour)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CollectorFiguresDeviceDay)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CollectorLastEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CollectorLastEventsDevice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CollectorDevices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CollectorSpan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

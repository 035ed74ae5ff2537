// Frame-thread cost of logging one analytics event: the call builds the event
// and stores it in the SQLite queue before it returns. Goal: under 20 µs
// amortised, also while the worker drains the queue beside it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Log.h"
#include "platform/analytics/ProductAnalytics.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::analytics::ProductAnalytics;
using platform::analytics::ProductAnalyticsOptions;

enum class Uploads { None, Draining };

std::unique_ptr<ProductAnalytics> MakeClient(const fs::path& dir, Uploads uploads) {
  ProductAnalyticsOptions options;
  // Room for every event of the run, so no trimming is measured.
  options.maxQueuedEvents = 100'000'000;
  if (uploads == Uploads::Draining) {
    // Every batch is accepted at once: the worker reads and deletes rows as
    // fast as it can, beside the frame thread's inserts.
    options.post = [](const engine::WebRequest&) {
      engine::WebResponse response;
      response.result = engine::WebResult::Success;
      response.status = 200;
      return response;
    };
  }
  auto client = std::make_unique<ProductAnalytics>(options);
  client->Configure(dir, uploads == Uploads::Draining ? "http://127.0.0.1:9/batch" : "");
  client->Init("bench-key");
  client->SetLogging(false);
  return client;
}

void LogEvents(benchmark::State& state, Uploads uploads, bool withProperties) {
  engine::Log::SetStderrSink(false);
  const TempDir dir("cubeflow-analytics-bench");
  auto client = MakeClient(dir.path(), uploads);
  const nlohmann::ordered_json properties = {{"Level", 7}, {"Progress", 0.625f}};
  for (auto _ : state) {
    if (withProperties) {
      client->LogEvent("GameOver", properties);
    } else {
      client->LogEvent("StartSession");
    }
  }
  state.SetItemsProcessed(state.iterations());
  client->Shutdown();
  state.counters["still_queued"] = static_cast<double>(client->QueuedEvents());
}

void BM_LogEventWithProperties(benchmark::State& state) { LogEvents(state, Uploads::None, true); }
void BM_LogEventWithoutProperties(benchmark::State& state) { LogEvents(state, Uploads::None, false); }
void BM_LogEventWhileUploading(benchmark::State& state) { LogEvents(state, Uploads::Draining, true); }

// The game's pattern: user properties, then the event.
void BM_GameEventWithUserProperties(benchmark::State& state) {
  engine::Log::SetStderrSink(false);
  const TempDir dir("cubeflow-analytics-bench");
  auto client = MakeClient(dir.path(), Uploads::Draining);
  const nlohmann::ordered_json referrer = {{"FullReferrerString", "utm_source=store&utm_medium=organic"}};
  const nlohmann::ordered_json properties = {{"Level", 7}, {"Progress", 0.625f}};
  for (auto _ : state) {
    client->SetUserProperties(referrer);
    client->LogEvent("GameOver", properties);
  }
  // Two queued events per iteration.
  state.SetItemsProcessed(2 * state.iterations());
}

BENCHMARK(BM_LogEventWithProperties)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogEventWithoutProperties)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogEventWhileUploading)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameEventWithUserProperties)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

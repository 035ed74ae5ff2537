// Frame-thread cost of one game event through the plugin contract and the
// analytics manager to both back-ends: the product-analytics one (the event
// with its playing-days property) and the maker's one (through the native
// class into its own queue), while both clients upload to a local endpoint
// that takes every batch (an upload every 30 events, so the frame thread
// meets the uploaders at the queues far more often than in play), and
// without endpoints. Goal: under 10 µs.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/Options.h"
#include "app/Session.h"
#include "engine/Clock.h"
#include "engine/Log.h"
#include "sdk/ads/KestruneLocator.h"
#include "sdk/ads/KestrunePlugin.h"
#include "platform/ServeInBackground.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Takes every batch on 127.0.0.1.
class AcceptingEndpoint {
 public:
  AcceptingEndpoint() {
    server_.Post("/batch", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"code":200})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = ServeInBackground(server_);
  }
  ~AcceptingEndpoint() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/batch"; }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
};

enum class Uploads { None, Draining };

void Run(benchmark::State& state, const Kestrune::AnalyticsTargets& targets, Uploads uploads = Uploads::Draining) {
  engine::Log::SetStderrSink(false);
  const TempDir dir("cubeflow-manager-bench");
  AcceptingEndpoint endpoint;
  Options options;
  options.headless = true;
  options.dataDir = dir.path().string();
  options.consent = R"({"showPersonalized":"1","isEuUser":"1"})";
  if (uploads == Uploads::Draining) {
    options.analyticsEndpoint = endpoint.Url();
    options.makerAnalyticsEndpoint = endpoint.Url();
  }
  {
    AppProcess process(options);
    Session session(options, std::make_unique<engine::VirtualFrameClock>(1.0 / 60.0), nullptr, true);
    session.Start();
    session.runtime().StepFrames(2);
    auto* plugin = Kestrune::KestrunePlugin::Instance();
    if (!plugin || !plugin->Inited()) {
      state.SkipWithError("the SDK did not start");
    } else {
      Kestrune::IKestrune& contract = Kestrune::KestruneLocator::getPlugin();
      for (auto _ : state) contract.SendEvent("level_done", "7", "win", targets);
      state.SetItemsProcessed(state.iterations());
    }
  }
}

void BM_GameEventThroughThePluginToBothBackEnds(benchmark::State& state) {
  Run(state, {Kestrune::AnalyticsNetwork::Amplitude, Kestrune::AnalyticsNetwork::Kestrune});
}
// Without endpoints: nothing uploads, the events stay queued.
void BM_GameEventToBothBackEndsWithoutUploads(benchmark::State& state) {
  Run(state, {Kestrune::AnalyticsNetwork::Amplitude, Kestrune::AnalyticsNetwork::Kestrune}, Uploads::None);
}
void BM_GameEventToTheProductBackEnd(benchmark::State& state) { Run(state, {Kestrune::AnalyticsNetwork::Amplitude}); }
void BM_GameEventToTheMakerBackEnd(benchmark::State& state) { Run(state, {Kestrune::AnalyticsNetwork::Kestrune}); }

}  // namespace

BENCHMARK(BM_GameEventThroughThePluginToBothBackEnds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameEventToBothBackEndsWithoutUploads)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameEventToTheProductBackEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameEventToTheMakerBackEnd)->Unit(benchmark::kMicrosecond);

// One hour of game time at 60 frames per second, played by the perfect bot.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "app/Session.h"

static void BM_PerfectBotOneHour(benchmark::State& state) {
  Options options;
  options.headless = true;
  options.autoplay = AutoplayMode::Perfect;
  options.seed = 7;
  options.seedGiven = true;
  options.dataDir = "/tmp/cubeflow-bench-game";
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Session session(options, std::make_unique<engine::VirtualFrameClock>(1.0 / 60.0), nullptr, true);
    session.Start();
    const long long frames = 3600LL * 60;
    for (long long i = 0; i < frames; ++i) {
      session.BeforeFrame();
      session.runtime().Step();
    }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(session.stats().matches);
    state.counters["max_level"] = session.stats().maxLevel;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["times_real_time"] = wall > 0 ? 3600.0 / wall : 0;
  state.counters["max_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PerfectBotOneHour)->Unit(benchmark::kMillisecond)->Iterations(1);

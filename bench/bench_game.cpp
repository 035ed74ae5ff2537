// One hour of game time at 60 frames per second, played by the perfect bot,
// and a headless process from its start to its first frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Session.h"
#include "bench/HeapCounter.h"
#include "bench/TimeToOutput.h"

namespace {

namespace fs = std::filesystem;

void PlayOneHour(const Options& options) {
  AppProcess process(options);
  Session session(options, std::make_unique<engine::VirtualFrameClock>(1.0 / 60.0), nullptr, true);
  session.Start();
  const long long frames = 3600LL * 60;
  for (long long i = 0; i < frames; ++i) {
    session.BeforeFrame();
    session.runtime().Step();
  }
  benchmark::DoNotOptimize(session.stats().matches);
}

// The hour, timed with the heap counted (counting adds a little to the
// time): heap_peak_KB is the most the process had in use at once during it,
// heap_before_KB what it had in use before the session started. One session
// per process, as in the program: the SDK's singletons live for the process.
void BM_PerfectBotOneHour(benchmark::State& state) {
  Options options;
  options.headless = true;
  options.autoplay = AutoplayMode::Perfect;
  options.seed = 7;
  options.seedGiven = true;
  options.dataDir = "/tmp/cubeflow-bench-game";
  double wall = 0;
  std::size_t before = 0;
  for (auto _ : state) {
    before = bench::HeapInUse();
    bench::StartHeapCount();
    const auto start = std::chrono::steady_clock::now();
    PlayOneHour(options);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bench::StopHeapCount();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["times_real_time"] = wall > 0 ? 3600.0 / wall : 0;
  state.counters["max_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["heap_peak_KB"] = static_cast<double>(bench::PeakHeap()) / 1024.0;
  state.counters["heap_before_KB"] = static_cast<double>(before) / 1024.0;
}
BENCHMARK(BM_PerfectBotOneHour)->Unit(benchmark::kMillisecond)->Iterations(1);

// From starting `cubeflow --headless` on a warm data directory (one run has
// already created its files) to its summary line, printed right after its
// first and only frame. The process still has its shutdown ahead of it.
void BM_HeadlessStartToFirstFrame(benchmark::State& state) {
  const std::string program = bench::BuiltCubeflow(state);
  if (program.empty()) return;
  const auto args = bench::OneFrameHeadless("/tmp/cubeflow-bench-start");
  bench::TimeEachRun(state, program, args, 1, "\"wall_seconds\"",
                     [](const bench::TimedStart& run) { return run.seen; }, "cubeflow printed no summary");
}
BENCHMARK(BM_HeadlessStartToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

// One hour of game time at 60 frames per second, played by the perfect bot,
// and a headless process from its start to its first frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/Session.h"
#include "bench/HeapCounter.h"

namespace {

namespace fs = std::filesystem;

void PlayOneHour(const Options& options) {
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

// cubeflow beside this binary.
fs::path Cubeflow() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path() / "cubeflow";
}

// From starting `cubeflow --headless` on a warm data directory (one run has
// already created its files) to its summary line, printed right after its
// first and only frame. The process still has its shutdown ahead of it.
void BM_HeadlessStartToFirstFrame(benchmark::State& state) {
  const std::string program = Cubeflow().string();
  if (access(program.c_str(), X_OK) != 0) {
    state.SkipWithError((program + " is not built").c_str());
    return;
  }
  const fs::path data = "/tmp/cubeflow-bench-start";
  fs::create_directories(data);
  const auto run = [&](bool timed) -> bool {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(pipeFds[1], 1);
      close(pipeFds[0]);
      close(pipeFds[1]);
      close(2);
      execl(program.c_str(), program.c_str(), "--headless", "--game-seconds", "0.016", "--data-dir", data.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    std::string seen;
    bool summary = false;
    char buffer[4096];
    ssize_t n;
    while (!summary && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
      seen.append(buffer, static_cast<size_t>(n));
      summary = seen.find("\"wall_seconds\"") != std::string::npos;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timed && summary) state.SetIterationTime(seconds);
    return summary;
  };
  if (!run(false)) {
    state.SkipWithError("cubeflow printed no summary");
    return;
  }
  for (auto _ : state) {
    if (!run(true)) {
      state.SkipWithError("cubeflow printed no summary");
      break;
    }
  }
}
BENCHMARK(BM_HeadlessStartToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

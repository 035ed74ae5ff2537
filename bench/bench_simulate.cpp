// What-if runs: simulated player-hours of play per core-second with the
// shipped population, on one job and on every core this process may use, and
// a headless process from its start to its exit around a one-frame run.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/simulate/PlayerPool.h"
#include "app/simulate/Population.h"
#include "bench/TimeToOutput.h"
#include "engine/SettingsAssets.h"

namespace {

namespace fs = std::filesystem;

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int Cores() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The shipped population's first players under the shipped settings; the
// argument is the job count (0: every core).
void BM_SimulatePlayerHours(benchmark::State& state) {
  engine::SetResourcesDirectory(bench::BesideThisBinary("resources"));
  const auto loaded = simulate::LoadPopulationFile((engine::ResourcesDirectory() / "SimulatedPlayers.json").string());
  if (!loaded) {
    state.SkipWithError(loaded.Error().c_str());
    return;
  }
  simulate::PoolPlan plan;
  plan.population = *loaded;
  plan.jobs = state.range(0) ? static_cast<int>(state.range(0)) : Cores();
  plan.population.players = 20 * plan.jobs;
  plan.variants = {{"shipped", "", {}}};
  double hours = 0;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpuBefore = ChildrenCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const simulate::PoolResult result = simulate::PlayPopulation(plan, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.error.empty()) {
      state.SkipWithError(result.error.c_str());
      return;
    }
    for (const auto& player : result.players) hours += player.byVariant[0].gameSeconds / 3600.0;
    cpu += ChildrenCpuSeconds() - cpuBefore;
    wall += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["jobs"] = plan.jobs;
  state.counters["player_hours_per_core_second"] = cpu > 0 ? hours / cpu : 0;
  state.counters["player_hours_per_second"] = wall > 0 ? hours / wall : 0;
}
BENCHMARK(BM_SimulatePlayerHours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// `cubeflow --headless` for one frame on a warm data directory, from its
// start to the end of its output at exit (its stores closed).
void BM_HeadlessStartToExit(benchmark::State& state) {
  const std::string program = bench::BuiltCubeflow(state);
  if (program.empty()) return;
  const auto args = bench::OneFrameHeadless("/tmp/cubeflow-bench-exit");
  bench::TimeEachRun(state, program, args, 1, "\x01 not in the output",
                     [](const bench::TimedStart& run) { return run.exited; }, "cubeflow did not run to a clean exit");
}
BENCHMARK(BM_HeadlessStartToExit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

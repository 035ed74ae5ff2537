// A simulated player's session in this process, as `cubeflow simulate` plays
// them one after another: one frame of play, so what is timed is the set-up
// and the end of a session (its stores opened and closed, their connections
// kept between sessions), on a warm data directory on the memory file system.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Options.h"
#include "app/Session.h"
#include "bench/TimeToOutput.h"
#include "engine/SettingsAssets.h"
#include "engine/SqliteFile.h"

namespace {

namespace fs = std::filesystem;

void BM_SimulatedSessionSetUpAndEnd(benchmark::State& state) {
  engine::SetResourcesDirectory(bench::BesideThisBinary("resources"));
  char pattern[] = "/dev/shm/cubeflow-bench-session-XXXXXX";
  if (!::mkdtemp(pattern)) {
    state.SkipWithError("no folder on /dev/shm");
    return;
  }
  Options options;
  options.headless = true;
  options.autoplay = AutoplayMode::Random;
  options.autoplayMatchChance = 0.75f;
  options.seedGiven = true;
  options.gameSeconds = 1.0 / 60.0;
  options.dataDir = std::string(pattern) + "/data";
  options.offline = true;
  // The game's log lines would bury the figures.
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  {
    const engine::sqlite_file::KeptStoreConnections kept;
    PlayHeadless(options, nullptr);
    for (auto _ : state) {
      ++options.seed;
      PlayHeadless(options, nullptr);
    }
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(null);
  std::error_code ec;
  fs::remove_all(pattern, ec);
}
BENCHMARK(BM_SimulatedSessionSetUpAndEnd)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

// What the ads cost a frame: an hour of game time at 60 fps played by the
// bot that misses every figure (a game over about every 26 s, so an
// interstitial whenever both pacing rules pass), with the SDK and its ads,
// with the SDK but no ad fill, and with the game alone. Each hour runs in a
// child process of its own, as the program does: the SDK's singletons live
// for the process.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "app/Scenes.h"
#include "app/Session.h"
#include "game/GameScene.h"
#include "platform/mediation/MediationSdk.h"

namespace {

constexpr long long kFrames = 3600LL * 60;

enum class Setup { WithAds, SdkWithoutFill, GameAlone };

struct HourResult {
  double seconds = -1;
  long long adsShown = 0;
};

// Plays the hour in a child process and reads back its time.
HourResult PlayHourInChild(Setup setup) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The log still runs, into nothing.
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 2);
    Options options;
    options.headless = true;
    options.autoplay = AutoplayMode::Miss;
    options.seed = 7;
    options.seedGiven = true;
    options.dataDir = "/tmp/cubeflow-bench-ads-" + std::to_string(::getpid());
    if (setup == Setup::SdkWithoutFill) options.adDemandPath = "/nonexistent/AdDemand.json";
    const Kestrune::SdkProcess process;
    Session session(options, std::make_unique<engine::VirtualFrameClock>(1.0 / 60.0), nullptr, true);
    if (setup == Setup::GameAlone) {
      session.runtime().SetBuildList({[](engine::Runtime&) {}, BuildGameScene});
      session.runtime().LoadScene(kGameScene);
    } else {
      session.Start();
    }
    const auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < kFrames; ++i) {
      session.BeforeFrame();
      session.runtime().Step();
    }
    const HourResult result{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                            platform::mediation::MediationSdk::Instance().ShowCount()};
    const ssize_t written = write(fds[1], &result, sizeof result);
    _exit(written == sizeof result ? 0 : 1);
  }
  close(fds[1]);
  HourResult result;
  if (read(fds[0], &result, sizeof result) != sizeof result) result.seconds = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return result;
}

void Hour(benchmark::State& state, Setup setup) {
  for (auto _ : state) {
    const HourResult result = PlayHourInChild(setup);
    if (result.seconds < 0) {
      state.SkipWithError("the child process failed");
      return;
    }
    state.SetIterationTime(result.seconds);
    state.counters["ns_per_frame"] = result.seconds * 1e9 / static_cast<double>(kFrames);
    state.counters["ads_shown"] = static_cast<double>(result.adsShown);
  }
}

void BM_MissHourWithAds(benchmark::State& state) { Hour(state, Setup::WithAds); }
void BM_MissHourSdkWithoutFill(benchmark::State& state) { Hour(state, Setup::SdkWithoutFill); }
void BM_MissHourGameAlone(benchmark::State& state) { Hour(state, Setup::GameAlone); }

BENCHMARK(BM_MissHourWithAds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_MissHourSdkWithoutFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_MissHourGameAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

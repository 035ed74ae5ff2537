// Window rendering at 1280x720: CPU time per frame of play, and the time from
// starting cubeflow to its first frame on screen. Both need an X display
// (Mesa's software renderer is forced), e.g.:
//   xvfb-run -s "-screen 0 1280x720x24" build/cubeflow_bench --benchmark_filter=Window
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Options.h"
#include "app/Session.h"
#include "bench/TimeToOutput.h"
#include "engine/Log.h"
#include "engine/window/Gl.h"
#include "engine/window/WindowBackend.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

bool HaveDisplay(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no X display; run under xvfb-run -s \"-screen 0 1280x720x24\"");
    return false;
  }
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  return true;
}

// A frame of play: the game stepped into a run with figures and effects, then
// drawn (scene, UI, ImGui) and shown. The game's own update is not timed.
void BM_WindowRenderFrame(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  engine::Log::SetStderrSink(false);
  const TempDir dir("cubeflow-render-bench");
  const fs::path& data = dir.path();
  Options options;
  options.autoplay = AutoplayMode::Perfect;
  options.dataDir = data.string();
  {
    Session session(options, std::make_unique<engine::VirtualFrameClock>(1.0 / 60.0), nullptr, true);
    session.Start();
    engine::WindowConfig config;
    config.vsync = false;
    auto opened = engine::WindowBackend::Open(config);
    if (!opened) {
      state.SkipWithError(opened.Error().c_str());
      return;
    }
    const auto window = std::move(opened).Value();
    engine::Runtime& runtime = session.runtime();
    // Into the run: past the camera swing, with figures on their way.
    for (int i = 0; i < 60 * 10; ++i) {
      session.BeforeFrame();
      runtime.Step();
    }
    for (auto _ : state) {
      state.PauseTiming();
      session.BeforeFrame();
      runtime.Step();
      state.ResumeTiming();
      window->Render(runtime);
      engine::gl::glFinish();
    }
    state.counters["pixels"] = 1280.0 * 720.0;
  }
  engine::Log::SetStderrSink(true);
}
BENCHMARK(BM_WindowRenderFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The same frames with the renderer's worker threads counted in.
BENCHMARK(BM_WindowRenderFrame)->Name("BM_WindowRenderFrame/all_threads")->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();

// From starting the process to the "first frame shown" line on its stderr:
// through cubeflow (which hands a window run over to cubeflow-window beside
// it), or cubeflow-window started directly.
void BM_WindowStartToFirstFrame(benchmark::State& state) {
  if (!HaveDisplay(state)) return;
  const std::string program =
      state.range(0) == 0 ? std::string(CUBEFLOW_BINARY)
                          : (fs::path(CUBEFLOW_BINARY).parent_path() / "cubeflow-window").string();
  if (access(program.c_str(), X_OK) != 0) {
    state.SkipWithError((program + " is not built").c_str());
    return;
  }
  const TempDir dir("cubeflow-start-bench");
  const fs::path& data = dir.path();
  const std::string shot = (data / "shot.png").string();
  for (auto _ : state) {
    const auto run = bench::TimeToOutput(
        program, {"--data-dir", data.string(), "--screenshot", shot, "--quit-after", "0.05"}, 2,
        "Window: first frame shown");
    if (!run.seen) {
      state.SkipWithError(("cubeflow showed no frame: " + run.output).c_str());
      break;
    }
    state.SetIterationTime(run.seconds);
  }
}
BENCHMARK(BM_WindowStartToFirstFrame)->ArgName("direct")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

// One frame of the runtime under a game-like load.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/Harness.h"
#include "engine/Rendering.h"
#include "engine/Runtime.h"

using namespace engine;

namespace {

// Turns at 90 degrees per second of scaled game time: a frame of 1/60 s adds 1.5 degrees.
class Spin : public Component {
 public:
  float angle = 0;
  void Update() override {
    angle += runtime().time().deltaTime * 90.0f;
    // One subtraction is enough while a frame advances no more than 360 degrees, that is 4 s of
    // game time; exactly 360 is left as it is.
    if (angle > 360.0f) angle -= 360.0f;
  }
};

Routine Ticker(int* steps) {
  for (;;) {
    ++*steps;
    co_await NextFrame();
  }
}

Routine Sleeper(int* steps) {
  for (;;) {
    ++*steps;
    co_await WaitSeconds(0.25);
  }
}

// 100 objects with an updating component, 50 endless tweens, 20 routines.
void BM_Frame(benchmark::State& state) {
  Harness h;
  Runtime& rt = h.runtime();
  int steps = 0;
  for (int i = 0; i < 100; ++i) {
    Object& object = rt.CreateObject("object" + std::to_string(i));
    auto& spin = object.AddComponent<Spin>();
    if (i < 50) {
      // Durations run from 1.00 s (i = 0) to 1.49 s (i = 49), so the tweens do not all turn round
      // on the same frame.
      rt.tweens().LocalMove(object, {1.0f, 2.0f, static_cast<float>(i)}, 1.0f + 0.01f * static_cast<float>(i))
          .SetLoops(-1, LoopType::Yoyo);
    }
    // The routines keep a pointer to this function's local counter, so the runtime must not be
    // stepped after it goes out of scope.
    if (i < 10) spin.StartRoutine(Ticker(&steps));
    if (i >= 10 && i < 20) spin.StartRoutine(Sleeper(&steps));
  }
  // Two untimed frames first, which keeps one-off work of the opening frames out of the
  // measurement.
  h.StepFrames(2);
  for (auto _ : state) {
    rt.Step();
  }
  benchmark::DoNotOptimize(steps);
  state.counters["objects"] = static_cast<double>(rt.objectCount());
  state.counters["tweens"] = rt.tweens().ActiveCount();
  state.counters["routines"] = static_cast<double>(rt.RunningRoutines());
}
BENCHMARK(BM_Frame);

// A figure cloned, flown by a tween and destroyed every frame, on top of the
// same scene: creation, Awake, tween start and end-of-frame removal.
void BM_FrameWithFigureChurn(benchmark::State& state) {
  Harness h;
  Runtime& rt = h.runtime();
  for (int i = 0; i < 100; ++i) rt.CreateObject("object" + std::to_string(i)).AddComponent<Spin>();
  Object& figure = rt.CreateObject("figure");
  figure.AddComponent<MeshRenderer>().SetMaterial(std::make_shared<Material>());
  // The template stays inactive, which is why each clone is switched on after Instantiate.
  figure.SetActive(false);
  Object& lane = rt.CreateObject("lane");
  Object* previous = nullptr;
  for (auto _ : state) {
    // Null on the first pass only. Later passes destroy the clone made one pass earlier, so clones
    // do not pile up as iterations grow; at ordinary frame steps its 1.5 s tween is still running
    // then.
    if (previous) rt.Destroy(*previous);
    Object& clone = rt.Instantiate(figure, &lane);
    clone.SetActive(true);
    clone.GetComponent<MeshRenderer>()->material().color = Color(1, 0, 0);
    rt.tweens().LocalMoveZ(clone, 0.0f, 1.5f).SetEase(Ease::InBack);
    previous = &clone;
    rt.Step();
  }
  state.counters["objects"] = static_cast<double>(rt.objectCount());
}
BENCHMARK(BM_FrameWithFigureChurn);

}  // namespace

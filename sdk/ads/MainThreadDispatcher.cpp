/*
 * Queues actions and routines and runs them from the dispatcher's Update. Plain actions are
 * wrapped as routines, so both kinds take the same path: the queue holds a small function that
 * starts the routine on the dispatcher. The queue belongs to the process, not to the component.
 */
#include "sdk/ads/MainThreadDispatcher.h"

#include <memory>

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace Kestrune {

engine::Ref<MainThreadDispatcher> MainThreadDispatcher::instance;

MainThreadDispatcher::ExecutionQueue& MainThreadDispatcher::executionQueue() {
  static ExecutionQueue queue;
  return queue;
}

MainThreadDispatcher& MainThreadDispatcher::Instance() {
  if (!instance) instance = engine::Runtime::Current().FindFirstActive<MainThreadDispatcher>();
  if (!instance) {
    auto& object = engine::Runtime::Current().CreateObject("MainThreadDispatcher");
    instance = &object.AddComponent<MainThreadDispatcher>();
  }
  return *instance;
}

void MainThreadDispatcher::Enqueue(engine::Routine routine) {
  // A std::function must be copyable, so the routine sits behind a shared pointer. It is moved out
  // when started and can therefore run only once.
  auto shared = std::make_shared<engine::Routine>(std::move(routine));
  engine::Ref<MainThreadDispatcher> self(this);
  executionQueue().Enqueue([self, shared] {
    // Work is dropped if its dispatcher is gone by then.
    if (auto* dispatcher = self.Get()) dispatcher->StartRoutine(std::move(*shared));
  });
}

namespace {
engine::Routine RunThenEnd(std::function<void()> action) {
  action();
  // The wait makes this function a coroutine; the action itself has already run.
  co_await engine::NextFrame();
}
}  // namespace

void MainThreadDispatcher::Enqueue(std::function<void()> action) { Enqueue(RunThenEnd(std::move(action))); }

void MainThreadDispatcher::Awake() {
  if (instance) return;
  instance = this;
  gameObject().DontDestroyOnLoad();
}

void MainThreadDispatcher::Update() {
  // An action that throws ends this frame's drain; the rest run next frame.
  executionQueue().Drain(
      [](const std::function<void()>& action) { return engine::Log::Guard("MainThreadDispatcher action", action); });
}

void MainThreadDispatcher::OnDestroy() { instance = nullptr; }

void MainThreadDispatcher::ClearProcessState() {
  instance = nullptr;
  executionQueue().Clear();
}

}  // namespace Kestrune

#include "sdk/ads/MainThreadDispatcher.h"

#include <memory>

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace Kestrune {

engine::Ref<MainThreadDispatcher> MainThreadDispatcher::instance;

std::recursive_mutex& MainThreadDispatcher::lock() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::deque<std::function<void()>>& MainThreadDispatcher::executionQueue() {
  static std::deque<std::function<void()>> queue;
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
  auto shared = std::make_shared<engine::Routine>(std::move(routine));
  engine::Ref<MainThreadDispatcher> self(this);
  std::lock_guard guard(lock());
  executionQueue().push_back([self, shared] {
    if (auto* dispatcher = self.Get()) dispatcher->StartRoutine(std::move(*shared));
  });
}

namespace {
engine::Routine RunThenEnd(std::function<void()> action) {
  action();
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
  std::lock_guard guard(lock());
  auto& queue = executionQueue();
  // An action that throws ends this frame's drain; the rest run next frame.
  while (!queue.empty()) {
    auto action = std::move(queue.front());
    queue.pop_front();
    if (!engine::Log::Guard("MainThreadDispatcher action", action)) break;
  }
}

void MainThreadDispatcher::OnDestroy() { instance = nullptr; }

void MainThreadDispatcher::ClearProcessState() {
  instance = nullptr;
  std::lock_guard guard(lock());
  executionQueue().clear();
}

}  // namespace Kestrune

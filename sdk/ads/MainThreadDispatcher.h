#pragma once
// Runs work handed over from other threads on the main thread, once a frame.
// Enqueue may be called from any thread; everything else is main-thread only.
// All dispatchers drain one process-wide queue; an action that enqueues more
// work from the main thread has it run in the same drain.
#include <functional>
#include <mutex>

#include "engine/Component.h"
#include "engine/ConcurrentQueue.h"
#include "engine/Ref.h"
#include "engine/Routine.h"

namespace Kestrune {

class MainThreadDispatcher : public engine::Component {
 public:
  // The dispatcher of the loaded scenes, or a new one on its own object.
  static MainThreadDispatcher& Instance();

  // Any thread.
  void Enqueue(engine::Routine routine);
  // Any thread. The action runs inside the drain; its routine ends a frame later.
  void Enqueue(std::function<void()> action);

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  // No dispatcher, no work waiting; only the SDK's process state calls it.
  friend class SdkProcess;
  static void ClearProcessState();
  // Re-entrant, so that an action enqueueing on the main thread runs in the
  // same drain.
  using ExecutionQueue = engine::ConcurrentQueue<std::function<void()>, std::recursive_mutex>;
  static ExecutionQueue& executionQueue();
  static engine::Ref<MainThreadDispatcher> instance;
};

}  // namespace Kestrune

#include "engine/Scheduler.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/Component.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace engine {

Scheduler::Scheduler(Runtime& runtime, const FrameTime& time) : runtime_(runtime), time_(time) {}

void Scheduler::RunAt(double when, const std::function<void()>& f) {
  // Restored however f ends.
  struct Restore {
    Scheduler& scheduler;
    bool wasSet;
    double was;
    ~Restore() {
      scheduler.logicalTime_ = was;
      scheduler.logicalTimeSet_ = wasSet;
    }
  } restore{*this, logicalTimeSet_, logicalTime_};
  logicalTime_ = std::min(when, time_.time);
  logicalTimeSet_ = true;
  f();
}

void Scheduler::ScheduleInvoke(Component& component, const std::string& name, double delay) {
  const double due = Now() + std::max(0.0, delay);
  invokes_.push_back({component.weak_from_this(), name, due, invokeSequence_++, time_.frameCount, time_.time});
  firstDue_ = std::min(firstDue_, due);
}

void Scheduler::RunDelayedCalls() {
  // Only calls scheduled before this pass run in it: a delay of 0 never runs
  // inside the operation that scheduled it.
  if (firstDue_ > time_.time + kTimeEpsilon) return;
  const unsigned long long limit = invokeSequence_;
  std::vector<Invocation> due;
  for (auto& call : invokes_) {
    if (call.sequence < limit && call.due <= time_.time + kTimeEpsilon) due.push_back(call);
  }
  if (due.empty()) return;
  std::erase_if(invokes_, [&](const Invocation& call) {
    return call.sequence < limit && call.due <= time_.time + kTimeEpsilon;
  });
  firstDue_ = std::numeric_limits<double>::infinity();
  for (const auto& call : invokes_) firstDue_ = std::min(firstDue_, call.due);
  std::stable_sort(due.begin(), due.end(), [](const Invocation& a, const Invocation& b) {
    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
  });
  for (auto& call : due) {
    auto component = call.component.lock();  // alive while its operation runs
    if (!component || component->IsDestroyed()) continue;
    const auto it = component->invokables_.find(call.name);
    if (it == component->invokables_.end()) {
      Log::Error("Trying to Invoke method: " + call.name + " couldn't be called.");
      continue;
    }
    auto operation = it->second;
    // A call that was due by the frame it was scheduled in, but runs on a later
    // one, runs at this frame's moment: a zero delay only waits for a pass.
    const bool waitedForAPass = call.frame < time_.frameCount && call.due <= call.scheduledAt + kTimeEpsilon;
    RunAt(waitedForAPass ? time_.time : call.due,
          [&] { Log::Guard([&] { return "Delayed call " + call.name; }, operation); });
  }
}

void Scheduler::StartRoutine(Component& owner, Routine routine) {
  auto handle = routine.Release();
  if (!handle) return;
  if (owner.IsDestroyed()) {
    Log::Warning("A routine cannot be started on a destroyed component");
    handle.destroy();
    return;
  }
  auto record = std::make_unique<RoutineRecord>();
  record->owner = owner.weak_from_this();
  record->ownerRaw = &owner;
  record->handle = handle;
  RoutineRecord& ref = *record;
  routines_.push_back(std::move(record));
  Resume(ref);
}

void Scheduler::Resume(RoutineRecord& record) {
  Runtime::Scope scope(runtime_);
  auto owner = record.owner.lock();  // alive while the step runs
  // A step woken by a game-time wait runs at the moment it was due.
  const double start = record.wait.kind == RoutineWait::Kind::GameSeconds ? record.wait.until : Now();
  record.running = true;
  record.handle.promise().wait = {};
  RunAt(start, [&record] {
    Log::Guard([&record] { return record.ownerRaw->CallbackName("Routine"); },
               [&record] { record.handle.resume(); });
  });
  record.running = false;
  if (record.handle.done() || record.finished) {
    Finish(record);
    return;
  }
  record.wait = std::move(record.handle.promise().wait);
  record.wait.frame = time_.frameCount;
  if (record.wait.kind == RoutineWait::Kind::GameSeconds) {
    record.wait.until = std::min(start, time_.time) + record.wait.seconds;
    // Over before it began: it only waits for the next frame and its step
    // runs at that frame's moment.
    if (record.wait.until <= time_.time + kTimeEpsilon) record.wait.kind = RoutineWait::Kind::NextFrame;
  }
  if (record.wait.kind == RoutineWait::Kind::RealSeconds) {
    record.wait.until = time_.unscaledTime + record.wait.seconds;
  }
}

bool Scheduler::WaitIsOver(const RoutineWait& wait) const {
  if (time_.frameCount <= wait.frame) return false;
  switch (wait.kind) {
    case RoutineWait::Kind::None: return true;
    case RoutineWait::Kind::GameSeconds: return time_.time + kTimeEpsilon >= wait.until;
    case RoutineWait::Kind::RealSeconds: return time_.unscaledTime + kTimeEpsilon >= wait.until;
    case RoutineWait::Kind::NextFrame: return true;
    case RoutineWait::Kind::Until: return !wait.ready || wait.ready();
  }
  return true;
}

void Scheduler::RunRoutines() {
  // Routines started during this pass take their next step on a later one.
  const size_t count = routines_.size();
  for (size_t i = 0; i < count; ++i) {
    RoutineRecord& record = *routines_[i];
    if (record.finished || record.running) continue;
    // Unexpired, the owner is alive: it is released on this thread only.
    if (record.owner.expired() || record.ownerRaw->IsDestroyed()) {
      Finish(record);
      continue;
    }
    if (WaitIsOver(record.wait)) Resume(record);
  }
  if (std::exchange(finishedSince_, false)) {
    std::erase_if(routines_, [](const auto& r) { return r->finished && !r->running && !r->handle; });
  }
}

void Scheduler::EndRoutinesOf(const Component& owner) {
  // Ending a routine runs its locals' destructors, which may start routines.
  for (size_t i = 0; i < routines_.size(); ++i) {
    RoutineRecord& record = *routines_[i];
    if (record.ownerRaw == &owner && !record.finished) Finish(record);
  }
}

void Scheduler::EndAllRoutines() {
  for (size_t i = 0; i < routines_.size(); ++i) Finish(*routines_[i]);
  routines_.clear();
}

void Scheduler::Finish(RoutineRecord& record) {
  record.finished = true;
  finishedSince_ = true;
  // A routine that is running now ends when it next suspends.
  if (record.running || !record.handle) return;
  const auto handle = std::exchange(record.handle, {});
  handle.destroy();
}

size_t Scheduler::RunningRoutines() const {
  return static_cast<size_t>(
      std::count_if(routines_.begin(), routines_.end(), [](const auto& r) { return !r->finished; }));
}

}  // namespace engine

#pragma once
// The runtime's delayed calls and routines, and the moment that work
// scheduled now counts from. Each frame runs the delayed calls that are due,
// then resumes the routines whose wait is over; a call or step that throws is
// logged (Log::Guard) and the frame goes on. Main thread only.
//
// Index: the moment work counts from (Now, RunAt); delayed calls
// (ScheduleInvoke); routines and their end (StartRoutine, EndRoutinesOf); the
// frame's steps (RunDelayedCalls, RunRoutines).
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "engine/Routine.h"

namespace engine {

class Component;
class Runtime;

class Scheduler {
 public:
  // Timers compare with a small tolerance so that sums of frame steps land on
  // the frame they name.
  static constexpr double kTimeEpsilon = 1e-6;

  // `time` is the runtime's frame time, read as frames advance.
  Scheduler(Runtime& runtime, const FrameTime& time);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // See Runtime::Now.
  double Now() const { return logicalTimeSet_ ? logicalTime_ : time_.time; }
  // Runs f with Now() at `when` (never later than the frame's time).
  void RunAt(double when, const std::function<void()>& f);

  // The operation `component` registered under name, after delay seconds of
  // game time.
  void ScheduleInvoke(Component& component, const std::string& name, double delay);
  // A routine owned by `owner`; its first step runs at once.
  void StartRoutine(Component& owner, Routine routine);
  // Ends the routines `owner` started (a running one when it next suspends).
  void EndRoutinesOf(const Component& owner);
  void EndAllRoutines();

  void RunDelayedCalls();
  void RunRoutines();

  size_t PendingDelayedCalls() const { return invokes_.size(); }
  size_t RunningRoutines() const;

 private:
  struct Invocation {
    std::weak_ptr<Component> component;
    std::string name;
    double due;
    unsigned long long sequence;
    long long frame;     // frame it was scheduled in
    double scheduledAt;  // that frame's game time
  };
  struct RoutineRecord {
    std::weak_ptr<Component> owner;
    const Component* ownerRaw;
    Routine::Handle handle;
    RoutineWait wait;  // with absolute times, set when the routine suspends
    bool running = false;
    bool finished = false;
  };

  void Resume(RoutineRecord& record);
  bool WaitIsOver(const RoutineWait& wait) const;
  void Finish(RoutineRecord& record);

  Runtime& runtime_;
  const FrameTime& time_;
  double logicalTime_ = 0;
  bool logicalTimeSet_ = false;
  std::vector<Invocation> invokes_;
  double firstDue_ = std::numeric_limits<double>::infinity();  // the earliest due of invokes_
  unsigned long long invokeSequence_ = 0;
  std::vector<std::unique_ptr<RoutineRecord>> routines_;
  bool finishedSince_ = false;  // a routine has finished since the last sweep of routines_
};

}  // namespace engine

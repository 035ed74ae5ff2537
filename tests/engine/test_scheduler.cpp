// Delayed calls and routines: when they run, in what order, and how they end.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/Harness.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "support/LogCapture.h"
#include "support/RuntimeProbe.h"

using namespace engine;
using runtime_test::DestroyWay;
using runtime_test::Probe;
using runtime_test::RuntimeTest;

namespace {

// ----------------------------------------------------------- delayed calls

enum class Phase { Update, DelayedCall, Routine, TweenCompletion, BetweenFrames };

// One row of the ZeroDelay suite: from which phase the call is scheduled and how many frames later
// it must run. A result of 0 means the same frame, but still after the scheduling code has
// returned.
struct ZeroDelayCase {
  const char* name;
  Phase from;
  int framesLater;  // frame on which the call runs, counted from the scheduling frame
};

class ZeroDelay : public RuntimeTest, public ::testing::WithParamInterface<ZeroDelayCase> {};

// Each phase runs the same schedule lambda, so the cases differ only in where in the frame it is
// called. Work started from Update or a tween completion is still reached by that frame's delayed
// calls; from a delayed call, a routine or between frames it waits for the next frame.
TEST_P(ZeroDelay, RunsAfterTheCurrentOperationOnALaterPass) {
  const auto& param = GetParam();
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  // True only while schedule is on the stack. The target copies it into ranInside, so a call made
  // directly from within Invoke would leave ranInside true.
  bool inside = false;
  bool ranInside = false;
  long long scheduledOn = -1;
  long long ranOn = -1;
  probe.Register("Target", [&] {
    ranInside = inside;
    ranOn = Frame();
  });
  auto schedule = [&] {
    inside = true;
    scheduledOn = Frame();
    probe.Invoke("Target", 0.0f);
    EXPECT_EQ(ranOn, -1) << "not inside the operation that scheduled it";
    inside = false;
  };
  probe.Register("Schedule", schedule);
  h.StepFrames(1);

  switch (param.from) {
    case Phase::Update:
      probe.onUpdate = [&](Probe&) {
        // Update runs on each of the four frames stepped below. Without this guard scheduledOn
        // would be overwritten and the measured distance would be wrong.
        if (scheduledOn < 0) schedule();
      };
      break;
    case Phase::DelayedCall: probe.Invoke("Schedule", 0.0f); break;
    case Phase::Routine:
      // The body is passed as a parameter, not captured: parameters are kept in the coroutine
      // frame, while captures live in the lambda object, which is gone by the end of this
      // statement and before the routine resumes.
      probe.StartRoutine([](std::function<void()> body) -> Routine {
        // The first step of a routine runs inside StartRoutine, which here would be between
        // frames. Waiting once makes the body run from a resumed routine instead.
        co_await NextFrame();
        body();
      }(schedule));
      break;
    case Phase::TweenCompletion:
      rt.tweens().Scale(probe.gameObject(), 2.0f, 0.0f).OnComplete(schedule);
      break;
    case Phase::BetweenFrames: schedule(); break;
  }
  h.StepFrames(4);
  // Needed before the subtraction: if the phase never came, both values would still be -1, their
  // difference would be 0, and the cases that expect 0 would pass.
  ASSERT_GE(scheduledOn, 0);
  EXPECT_FALSE(ranInside);
  EXPECT_EQ(ranOn - scheduledOn, param.framesLater);
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ZeroDelay,
    ::testing::Values(ZeroDelayCase{"FromUpdate", Phase::Update, 0},
                      ZeroDelayCase{"FromDelayedCall", Phase::DelayedCall, 1},
                      ZeroDelayCase{"FromRoutine", Phase::Routine, 1},
                      ZeroDelayCase{"FromTweenCompletion", Phase::TweenCompletion, 0},
                      // Between frames the current frame is the last one stepped.
                      ZeroDelayCase{"BetweenFrames", Phase::BetweenFrames, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the DelayTiming suite. The clock runs at 60 fps, so expectedFrames is the delay times
// 60, rounded up to a whole frame.
struct DelayCase {
  const char* name;
  int framesBefore;  // frames stepped before scheduling
  float delay;
  int expectedFrames;
};

class DelayTiming : public RuntimeTest, public ::testing::WithParamInterface<DelayCase> {};

// Schedules a delayed call, a routine wait and a tween with the same delay from the same Update,
// and requires all three to land on the same frame.
TEST_P(DelayTiming, DelayedCallRoutineAndTweenLandOnTheFrameTheyName) {
  const auto& param = GetParam();
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  h.StepFrames(param.framesBefore);

  long long callFrame = -1, routineFrame = -1, tweenFrame = -1;
  probe.Register("Op", [&] { callFrame = Frame(); });
  // The last frame stepped, not the scheduling one: onUpdate first runs on start + 1. The checks
  // below therefore subtract 1. With a delay of 0.1 s the call lands on start + 7, and 7 - 1 = 6.
  const long long start = Frame();
  bool scheduled = false;
  probe.onUpdate = [&](Probe& self) {
    // std::exchange returns the old value and stores true, so only the first Update schedules
    // anything.
    if (std::exchange(scheduled, true)) return;
    self.Invoke("Op", param.delay);
    // The lambda captures nothing; all it needs after the wait is passed as parameters, which live
    // as long as the routine's frame.
    self.StartRoutine([](float delay, long long* frame, Runtime* r) -> Routine {
      co_await WaitSeconds(delay);
      *frame = r->time().frameCount;
    }(param.delay, &routineFrame, &rt));
    rt.tweens().Scale(self.gameObject(), 3.0f, param.delay).OnComplete([&] { tweenFrame = Frame(); });
  };
  // One of the extra frames is the scheduling frame. The other two let something that lands late
  // show up with its frame number instead of -1.
  h.StepFrames(param.expectedFrames + 3);
  EXPECT_EQ(callFrame - start - 1, param.expectedFrames);
  EXPECT_EQ(routineFrame - start - 1, param.expectedFrames);
  EXPECT_EQ(tweenFrame - start - 1, param.expectedFrames);
}

// 36000 frames are 600 s at 60 fps, so that case shows whether precision holds once the clock is
// large. 0.875 s is 52.5 frames and lands on the 53rd. The float 0.1f lies slightly above a tenth,
// and 6 frames holds only if that excess does not cost another frame.
INSTANTIATE_TEST_SUITE_P(Delays, DelayTiming,
                         ::testing::Values(DelayCase{"ThreeSecondsAtStart", 0, 3.0f, 180},
                                           DelayCase{"ThreeSecondsAfterTenMinutes", 36000, 3.0f, 180},
                                           DelayCase{"OneAndThreeQuarters", 17, 1.75f, 105},
                                           DelayCase{"PointEightSevenFive", 5, 0.875f, 53},
                                           DelayCase{"OneTenth", 3, 0.1f, 6},
                                           DelayCase{"OneFrame", 1, 1.0f / 60.0f, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers a call due at once and one due later, for both ways of destroying the object. The pending
// count must also fall to 0, so the calls have to be removed and not just skipped when they come
// due.
TEST_F(RuntimeTest, DelayedCallsOfDestroyedComponentsNeverRun) {
  for (DestroyWay way : {DestroyWay::Deferred, DestroyWay::AtOnce}) {
    Object& object = rt.CreateObject("a");
    auto& probe = object.AddComponent<Probe>();
    int ran = 0;
    probe.Register("Op", [&] { ++ran; });
    probe.Invoke("Op", 0.0f);
    probe.Invoke("Op", 0.5f);
    if (way == DestroyWay::Deferred) {
      rt.Destroy(object);
    } else {
      rt.DestroyImmediate(object);
    }
    h.StepSeconds(1);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(rt.PendingDelayedCalls(), 0u);
  }
}

TEST_F(RuntimeTest, DelayedCallsRunInDueOrderAndAnUnknownNameIsAnError) {
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  std::vector<std::string> order;
  // The name is captured by value because the loop variable ends with each iteration, while the
  // callback runs much later.
  for (const char* name : {"A", "B", "C"}) probe.Register(name, [&order, name] { order.push_back(name); });
  // Scheduled first but due last, so running in scheduling order would give C, A, B. A and B share
  // a due time, and the expected order has them run in the order they were scheduled.
  probe.Invoke("C", 0.5f);
  probe.Invoke("A", 0.25f);
  probe.Invoke("B", 0.25f);
  LogCapture log;
  // An unknown name is reported in the log and does not disturb the calls already pending, which
  // still run below.
  probe.Invoke("Missing", 0.0f);
  h.StepSeconds(1);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(log.Has(LogType::Error, "Missing"));
}

TEST_F(RuntimeTest, DelayedCallsScheduledAroundEachOtherRunOnTheFramesTheyName) {
  // A call that schedules a shorter one than those pending, and one pending
  // behind both: each runs on the first frame that reaches its due time.
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  std::vector<std::pair<std::string, double>> ran;
  const auto record = [&](const char* name) { ran.emplace_back(name, h.Time().time); };
  probe.Register("Short", [&] { record("Short"); });
  probe.Register("Long", [&] { record("Long"); });
  // When First runs, Long is already pending, so Short has to go in ahead of it.
  probe.Register("First", [&] {
    record("First");
    probe.Invoke("Short", 0.1f);
  });
  probe.Invoke("Long", 1.0f);
  probe.Invoke("First", 0.25f);
  h.StepSeconds(2);
  ASSERT_EQ(ran.size(), 3u);
  // Short is due 0.1 s after First, at 0.35 s. At 60 fps the three due times fall on frames 15, 21
  // and 60, so the frame's time equals the due time within the tolerance.
  const std::pair<const char*, double> expected[] = {{"First", 0.25}, {"Short", 0.35}, {"Long", 1.0}};
  for (size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(ran[i].first, expected[i].first);
    EXPECT_NEAR(ran[i].second, expected[i].second, 1e-6) << expected[i].first;
  }
}

// Selects which mechanism drives a chain of waits; shared by ChainedTime and ZeroWaits.
struct ChainCase {
  const char* name;
  enum Kind { DelayedCalls, RoutineWaits, Tweens } kind;
};

// Does not use RuntimeTest because the test builds its own Harness with a different frame rate.
class ChainedTime : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainedTime, HopsCountFromTheMomentThatWasDueNotFromTheFrame) {
  // Ten hops of 0.05 s on a 30 fps clock: each hop lands between frames, yet
  // the chain ends at 0.5 s (frame 15), not at ten whole frames' delays.
  Harness h({}, 30);
  Runtime& rt = h.runtime();
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  std::vector<double> moments;
  long long endFrame = -1;
  // A named std::function, so that the body can pass itself on as the completion of the next
  // tween.
  std::function<void()> hop = [&] {
    // Inside a callback Now() is the moment that was due, not the time of the frame. The first hop
    // is due at 0.05 s but runs on frame 2, at about 0.067 s. Counting on from the frame would
    // make each hop cost two frames and end the chain on frame 20 instead of 15.
    moments.push_back(rt.Now());
    if (moments.size() == 10) {
      endFrame = h.Time().frameCount;
      return;
    }
    switch (GetParam().kind) {
      case ChainCase::DelayedCalls: probe.Invoke("Hop", 0.05f); break;
      case ChainCase::Tweens: rt.tweens().LocalMoveX(probe.gameObject(), 1.0f, 0.05f).OnComplete(hop); break;
      // The routine's own loop makes the next wait, so the hop has nothing to schedule.
      case ChainCase::RoutineWaits: break;
    }
  };
  probe.Register("Hop", hop);
  switch (GetParam().kind) {
    case ChainCase::DelayedCalls: probe.Invoke("Hop", 0.05f); break;
    case ChainCase::Tweens: rt.tweens().LocalMoveX(probe.gameObject(), 1.0f, 0.05f).OnComplete(hop); break;
    case ChainCase::RoutineWaits:
      probe.StartRoutine([](std::function<void()>* body) -> Routine {
        for (int i = 0; i < 10; ++i) {
          co_await WaitSeconds(0.05f);
          (*body)();
        }
      }(&hop));
      break;
  }
  // One second, twice what the chain needs. A chain that loses time to frame rounding still
  // finishes its ten hops and then fails on the moments and the end frame, not on the count.
  h.StepFrames(30);
  ASSERT_EQ(moments.size(), 10u);
  for (size_t i = 0; i < moments.size(); ++i) {
    EXPECT_NEAR(moments[i], 0.05 * static_cast<double>(i + 1), 1e-6) << "hop " << i;
  }
  EXPECT_EQ(endFrame, 15);
  EXPECT_EQ(rt.Now(), rt.time().time) << "outside the chain Now() is the frame's time";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChainedTime,
                         ::testing::Values(ChainCase{"DelayedCalls", ChainCase::DelayedCalls},
                                           ChainCase{"RoutineWaits", ChainCase::RoutineWaits},
                                           ChainCase{"Tweens", ChainCase::Tweens}),
                         [](const auto& info) { return std::string(info.param.name); });

class ZeroWaits : public ::testing::TestWithParam<ChainCase> {};

// The opposite limit to ChainedTime. Thirty hops of 0 s take 30 frames, which is 0.5 s at 60 fps.
// If each counted from the moment the previous one was due, the clock would stay at the start and
// the final 0.5 s would already have passed when it was scheduled.
TEST_P(ZeroWaits, ThatMustWaitForALaterFrameDoNotHoldTheClockBack) {
  // Thirty hops of 0 s, each on the next frame, then a hop of 0.5 s: the last
  // hop counts from the frame the thirtieth ran on.
  Harness h;
  Runtime& rt = h.runtime();
  auto& probe = rt.CreateObject("a").AddComponent<Probe>();
  int hops = 0;
  long long lastZeroFrame = -1, finalFrame = -1;
  probe.Register("Final", [&] { finalFrame = h.Time().frameCount; });
  probe.Register("Hop", [&] {
    lastZeroFrame = h.Time().frameCount;
    // Hops 1 to 29 schedule another hop of 0 s; the thirtieth schedules Final, so lastZeroFrame
    // keeps the frame from which the 0.5 s must count.
    if (++hops < 30) {
      probe.Invoke("Hop", 0.0f);
    } else {
      probe.Invoke("Final", 0.5f);
    }
  });
  switch (GetParam().kind) {
    case ChainCase::DelayedCalls: probe.Invoke("Hop", 0.0f); break;
    case ChainCase::RoutineWaits:
      probe.StartRoutine([](long long* last, long long* final, Harness* harness) -> Routine {
        for (int i = 0; i < 30; ++i) {
          co_await WaitSeconds(0);
          *last = harness->Time().frameCount;
        }
        co_await WaitSeconds(0.5);
        *final = harness->Time().frameCount;
      }(&lastZeroFrame, &finalFrame, &h));
      break;
    case ChainCase::Tweens: break;
  }
  h.StepFrames(120);
  ASSERT_GT(lastZeroFrame, 0);
  EXPECT_EQ(finalFrame - lastZeroFrame, 30);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZeroWaits,
                         ::testing::Values(ChainCase{"DelayedCalls", ChainCase::DelayedCalls},
                                           ChainCase{"RoutineWaits", ChainCase::RoutineWaits}),
                         [](const auto& info) { return std::string(info.param.name); });

// A callback that throws is written to the log as an exception; the frame and
// the runtime go on as if it had returned.
enum class Thrower { Awake, Update, DelayedCall, TweenCompletion, FrameService, OnDestroy, SetEnabled, Routine };

class ThrowingCallback : public RuntimeTest, public ::testing::WithParamInterface<Thrower> {};

// The parameter picks the one place where the faulty component or its callback throws. In the same
// frame another component's Update, a delayed call and a tween must still take effect.
TEST_P(ThrowingCallback, IsLoggedAndTheFrameGoesOn) {
  struct Faulty : Component {
    Thrower at;
    explicit Faulty(Thrower t) : at(t) {}
    void Awake() override {
      // Registered before the possible throw, and used only by the DelayedCall case, which invokes
      // it by name.
      RegisterInvokable("Boom", [] { throw std::runtime_error("boom"); });
      if (at == Thrower::Awake) throw std::runtime_error("boom");
    }
    void Update() override {
      if (at == Thrower::Update) throw std::runtime_error("boom");
    }
    void OnDestroy() override {
      if (at == Thrower::OnDestroy) throw std::runtime_error("boom");
    }
    void OnEnable() override {
      // armed is still false when the component is added, so the first enabling passes. Only the
      // SetEnabled case arms it, between disabling and enabling again.
      if (armed) throw std::runtime_error("boom");
    }
    bool armed = false;
  };
  rt.SetBuildList({[](Runtime& r) { r.CreateObject("fresh"); }});
  LogCapture log;
  Object& object = rt.CreateObject("faulty");
  auto& faulty = object.AddComponent<Faulty>(GetParam());
  auto& later = rt.CreateObject("later").AddComponent<Probe>();
  auto& due = rt.CreateObject("due").AddComponent<Probe>();
  int dueRan = 0;
  due.Register("Op", [&] { ++dueRan; });
  // Declared outside the switch so that the subscription is still held when the frame is stepped.
  Subscription service;
  switch (GetParam()) {
    case Thrower::DelayedCall: faulty.Invoke("Boom", 0.0f); break;
    case Thrower::TweenCompletion:
      rt.tweens().Scale(object, 2.0f, 0.0f).OnComplete([] { throw std::runtime_error("boom"); });
      break;
    case Thrower::FrameService: service = rt.SubscribeFrameService([] { throw std::runtime_error("boom"); }); break;
    case Thrower::OnDestroy: rt.Destroy(object); break;
    case Thrower::Routine:
      faulty.StartRoutine([]() -> Routine {
        co_await NextFrame();
        throw std::runtime_error("boom");
      }());
      break;
    case Thrower::SetEnabled:
      faulty.SetEnabled(false);
      faulty.armed = true;
      faulty.SetEnabled(true);
      break;
    // Awake has already thrown inside AddComponent, and Update will throw in the frame stepped
    // below; neither needs any setup here.
    default: break;
  }
  due.Invoke("Op", 0.0f);
  rt.tweens().Scale(later.gameObject(), 3.0f, 0.0f);
  h.StepFrames(1);
  EXPECT_TRUE(log.Has(LogType::Exception, "threw: boom"));
  EXPECT_EQ(later.updates, 1);
  EXPECT_EQ(dueRan, 1);
  EXPECT_EQ(later.gameObject().transform().localScale, glm::vec3(3));
  // Now() must be back at the frame's time even when the callback for which it was moved left by
  // an exception.
  EXPECT_EQ(rt.Now(), rt.time().time);
  // Nothing is left half-done: a load outside a frame happens at once.
  ASSERT_TRUE(h.LoadScene(0));
  // The new scene is present and the old one gone without another frame being stepped. A runtime
  // that still believed it was inside a frame would have put the load off.
  EXPECT_NE(h.Find("fresh"), nullptr);
  EXPECT_EQ(h.Find("later"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ThrowingCallback,
                         ::testing::Values(Thrower::Awake, Thrower::Update, Thrower::DelayedCall,
                                           Thrower::TweenCompletion, Thrower::FrameService, Thrower::OnDestroy,
                                           Thrower::SetEnabled, Thrower::Routine));

// ----------------------------------------------------------------- routines

// Sets a flag when the routine frame holding it is destroyed.
struct Guard {
  bool* destroyed;
  // Also runs when the routine is destroyed while suspended, since the guard is a local kept in
  // the coroutine frame.
  ~Guard() { *destroyed = true; }
};

// Adds one to steps on starting and on each resumption. The loop has no exit, so the guard fires
// only when someone else destroys the frame.
Routine Counting(int* steps, bool* destroyed) {
  Guard guard{destroyed};
  for (;;) {
    ++*steps;
    co_await NextFrame();
  }
}

enum class OwnerEnd { DestroyObject, DestroyObjectAtOnce, DestroyComponent, SceneLoad, RuntimeGone };

class RoutineEndsWithOwner : public ::testing::TestWithParam<OwnerEnd> {};

TEST_P(RoutineEndsWithOwner, FrameDestroyedAndNeverResumed) {
  // These outlive the Harness in the inner block: in the RuntimeGone case the guard writes to
  // destroyed while the Harness is being torn down.
  int steps = 0;
  bool destroyed = false;
  {
    Harness h({[](Runtime& r) { r.CreateObject("owner").AddComponent<Probe>(); },
               [](Runtime& r) { r.CreateObject("next"); }});
    Runtime& rt = h.runtime();
    // The owner is built by scene 0, so that loading scene 1 takes it away in the SceneLoad case.
    ASSERT_TRUE(h.LoadScene(0));
    auto* owner = h.Find<Probe>("owner");
    owner->StartRoutine(Counting(&steps, &destroyed));
    EXPECT_EQ(steps, 1) << "the first step runs at once";
    h.StepFrames(3);
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(rt.RunningRoutines(), 1u);

    switch (GetParam()) {
      case OwnerEnd::DestroyObject: rt.Destroy(owner->gameObject()); break;
      case OwnerEnd::DestroyObjectAtOnce: rt.DestroyImmediate(owner->gameObject()); break;
      case OwnerEnd::DestroyComponent: rt.Destroy(*owner); break;
      case OwnerEnd::SceneLoad: rt.LoadScene(1); break;
      case OwnerEnd::RuntimeGone: break;
    }
    // With RuntimeGone nothing happens until the block closes, so that case is covered by the
    // checks after it.
    if (GetParam() != OwnerEnd::RuntimeGone) {
      h.StepFrames(3);
      EXPECT_TRUE(destroyed);
      // Still 4 even after a deferred Destroy: the routine gets no further step in the frame that
      // removes its owner.
      EXPECT_EQ(steps, 4);
      EXPECT_EQ(rt.RunningRoutines(), 0u);
    }
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(steps, 4);
}

INSTANTIATE_TEST_SUITE_P(Ends, RoutineEndsWithOwner,
                         ::testing::Values(OwnerEnd::DestroyObject, OwnerEnd::DestroyObjectAtOnce,
                                           OwnerEnd::DestroyComponent, OwnerEnd::SceneLoad, OwnerEnd::RuntimeGone));

// The routine is executing when its owner goes, so its frame cannot be destroyed on the spot. It
// runs on to its next co_await and is ended there: one step before the destruction, one after it,
// and never the third.
TEST_F(RuntimeTest, RoutineThatDestroysItsOwnerEndsAtItsNextWait) {
  auto& owner = rt.CreateObject("owner").AddComponent<Probe>();
  int steps = 0;
  bool destroyed = false;
  owner.StartRoutine([](Runtime* r, Probe* self, int* steps, bool* destroyed) -> Routine {
    Guard guard{destroyed};
    co_await NextFrame();
    ++*steps;
    r->DestroyImmediate(self->gameObject());
    ++*steps;  // the step finishes
    co_await NextFrame();
    ++*steps;
  }(&rt, &owner, &steps, &destroyed));
  h.StepFrames(4);
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(rt.RunningRoutines(), 0u);
}

// The new routine takes its first step before this returns, so steps has already grown by one.
void StartCountingRoutine(Probe& owner, int* steps) {
  owner.StartRoutine([](int* s) -> Routine {
    for (;;) {
      ++*s;
      co_await NextFrame();
    }
  }(steps));
}

// Gives eight routines on one component a local whose destructor starts a routine on another, then
// destroys the first component. The eight new routines are still running on return and point at
// otherSteps, a local here, so the caller must not step this Harness again.
void EndRoutinesStartingOthers(Harness& h, DestroyWay way) {
  Runtime& rt = h.runtime();
  auto& doomed = rt.CreateObject("doomed").AddComponent<Probe>();
  auto& other = rt.CreateObject("other").AddComponent<Probe>();
  int otherSteps = 0;
  struct StartsOnDestroy {
    Probe* other;
    int* steps;
    ~StartsOnDestroy() { StartCountingRoutine(*other, steps); }
  };
  for (int i = 0; i < 8; ++i) {
    doomed.StartRoutine([](Probe* o, int* s) -> Routine {
      // Lives in the coroutine frame, so its destructor runs at the moment the runtime ends the
      // routine.
      StartsOnDestroy local{o, s};
      for (;;) co_await NextFrame();
    }(&other, &otherSteps));
  }
  if (way == DestroyWay::Deferred) {
    rt.Destroy(doomed.gameObject());
    h.StepFrames(2);  // they end in the first frame and step once in the second
  } else {
    rt.DestroyImmediate(doomed.gameObject());
    // Each replacement takes its first step inside the destructor, so all eight are counted before
    // DestroyImmediate returns.
    EXPECT_EQ(otherSteps, 8);
    h.StepFrames(1);
  }
  EXPECT_EQ(rt.RunningRoutines(), 8u);
  EXPECT_EQ(otherSteps, 16);
}

TEST(RoutineTest, EndingARoutineMayStartAnother) {
  // A routine's locals run their destructors when it ends; one of them starts
  // a routine on a live component while the runtime walks its routines.
  for (DestroyWay way : {DestroyWay::Deferred, DestroyWay::AtOnce}) {
    SCOPED_TRACE(way == DestroyWay::Deferred ? "deferred" : "at once");
    // A fresh runtime for each way, so the routines left running by the first do not add to the
    // counts of the second.
    Harness local;
    EndRoutinesStartingOthers(local, way);
  }
}

// Goes through the kinds of wait one after another and notes the frame on which each one ended.
// Each wait starts on the frame where the previous one finished, so the numbers add up.
Routine Waits(std::vector<std::pair<std::string, long long>>* w, Runtime* r) {
  co_await WaitSeconds(0);
  w->push_back({"zero", r->time().frameCount});
  co_await NextFrame();
  w->push_back({"next", r->time().frameCount});
  co_await WaitSeconds(1);  // 120 frames at half speed
  w->push_back({"game", r->time().frameCount});
  // Real time ignores the time scale, so this second takes 60 frames where the game-time second
  // before it took 120.
  co_await WaitRealSeconds(1);
  w->push_back({"real", r->time().frameCount});
  bool flag = false;
  int checks = 0;
  // The condition refers to locals of the routine, which stay alive in its frame while it is
  // suspended. flag stays false, so the third check ends the wait.
  co_await WaitUntil([&] { return ++checks >= 3 || flag; });
  w->push_back({"until", r->time().frameCount});
}

TEST_F(RuntimeTest, RoutineWaitsInGameTimeRealTimeAndFrames) {
  // Started inside Update: even a wait of 0 s lasts until the next frame.
  auto& owner = rt.CreateObject("owner").AddComponent<Probe>();
  rt.SetTimeScale(0.5f);
  std::vector<std::pair<std::string, long long>> woke;
  long long start = -1;
  owner.onUpdate = [&](Probe& self) {
    if (start >= 0) return;
    start = Frame();
    self.StartRoutine(Waits(&woke, &rt));
  };
  h.StepFrames(400);
  ASSERT_EQ(woke.size(), 5u);
  EXPECT_EQ(woke[0], (std::pair<std::string, long long>{"zero", start + 1}));
  EXPECT_EQ(woke[1], (std::pair<std::string, long long>{"next", start + 2}));
  // Each expectation builds on the one before: 2 + 120 = 122 for a game second at half speed, 122
  // + 60 = 182 for a real second, and 182 + 3 = 185 for three checks, the first of them on the
  // frame after the wait began.
  EXPECT_EQ(woke[2], (std::pair<std::string, long long>{"game", start + 122}));
  EXPECT_EQ(woke[3], (std::pair<std::string, long long>{"real", start + 182}));
  EXPECT_EQ(woke[4], (std::pair<std::string, long long>{"until", start + 185}));
}

TEST_F(RuntimeTest, RoutineCannotStartOnADestroyedComponent) {
  auto& owner = rt.CreateObject("owner").AddComponent<Probe>();
  // Destroy is deferred, so the reference can still be used below, but the component already
  // counts as destroyed.
  rt.Destroy(owner);
  int steps = 0;
  // A copy passed to the routine lives in its frame: the use count is 2 while the frame exists and
  // falls back to 1 when it is freed.
  auto held = std::make_shared<int>(0);
  LogCapture log;
  owner.StartRoutine([](int* s, std::shared_ptr<int>) -> Routine {
    ++*s;
    co_return;
  }(&steps, held));
  // A routine's first step normally runs inside StartRoutine, so 0 shows that the body was never
  // entered.
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(held.use_count(), 1) << "the routine's frame is gone";
  EXPECT_EQ(rt.RunningRoutines(), 0u);
  EXPECT_TRUE(log.Has(LogType::Warning, "destroyed component"));
}

// A component kept alive elsewhere after its object has been freed (as a
// process-wide singleton may be) schedules nothing and does not crash.
TEST_F(RuntimeTest, ComponentWhoseObjectIsGoneSchedulesNothing) {
  Object& object = rt.CreateObject("owner");
  // This shared pointer keeps the component alive after its object is destroyed, which makes the
  // calls on probe below valid.
  const auto kept = object.AddComponent<Probe>().SharedFromThis();
  auto& probe = static_cast<Probe&>(*kept);
  probe.Register("Later", [] { ADD_FAILURE() << "ran"; });
  rt.DestroyImmediate(object);
  ASSERT_FALSE(probe.HasObject());
  auto held = std::make_shared<int>(0);
  LogCapture log;
  probe.StartRoutine([](std::shared_ptr<int>) -> Routine { co_return; }(held));
  // The name is registered, so it is the missing object that stops the call and not an unknown
  // name.
  probe.Invoke("Later", 0.0f);
  EXPECT_EQ(held.use_count(), 1) << "the routine's frame is gone";
  EXPECT_EQ(rt.RunningRoutines(), 0u);
  EXPECT_EQ(rt.PendingDelayedCalls(), 0u);
  EXPECT_TRUE(log.Has(LogType::Warning, "object is gone"));
  // Gives a call that was scheduled after all the chance to run and report its failure.
  h.StepFrames(2);
}

// The throw comes from a resumed step, so it has to be caught by the runtime and must not leave
// StepFrames. The routine is then dropped from the running count.
TEST_F(RuntimeTest, RoutineExceptionIsLoggedAndEndsTheRoutine) {
  auto& owner = rt.CreateObject("owner").AddComponent<Probe>();
  LogCapture log;
  owner.StartRoutine([]() -> Routine {
    co_await NextFrame();
    throw std::runtime_error("boom");
  }());
  h.StepFrames(2);
  EXPECT_TRUE(log.Has(LogType::Exception, "boom"));
  EXPECT_EQ(rt.RunningRoutines(), 0u);
}

}  // namespace

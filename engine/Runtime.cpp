#include "engine/Runtime.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/UILayout.h"

namespace engine {
glm::vec2 Backend::ScreenSize() const { return kHeadlessScreen; }

const char* FramePhaseName(FramePhase phase) {
  switch (phase) {
    case FramePhase::Idle: return "idle";
    case FramePhase::Input: return "input";
    case FramePhase::Update: return "update";
    case FramePhase::Tweens: return "tweens";
    case FramePhase::DelayedCalls: return "delayed calls";
    case FramePhase::Routines: return "routines";
    case FramePhase::EndOfFrame: return "end of frame";
    case FramePhase::Render: return "render";
  }
  return "?";
}

// Walks outward to the scope opened directly inside this one and links it past this one: with C in
// B in A, ending B first leaves C pointing at A.
void Runtime::Scope::Unlink() {
  for (Scope* scope = innermost_; scope; scope = scope->outer_) {
    if (scope->outer_ == this) {
      scope->outer_ = outer_;
      return;
    }
  }
}

Runtime& Runtime::Current() {
  Runtime* runtime = CurrentOrNull();
  if (!runtime) {
    Log::Assert(
        "Runtime::Current() with no runtime scope open: code that reaches a runtime from outside its frames "
        "opens a Runtime::Scope");
    std::abort();
  }
  return *runtime;
}

Runtime* Runtime::CurrentOrNull() {
  for (const Scope* scope = Scope::innermost_; scope; scope = scope->outer_) {
    if (scope->runtime_) return scope->runtime_;
  }
  return nullptr;
}

// A null clock falls back to the virtual one. Tweens take their time from Now() and run callbacks
// through RunAt, so work chained from a callback counts from its due moment instead of the frame's
// time.
Runtime::Runtime(std::unique_ptr<FrameClock> clock)
    : clock_(clock ? std::move(clock) : std::make_unique<VirtualFrameClock>()),
      tweens_([this] { return Now(); },
              [this](double when, const std::function<void()>& f) { scheduler_.RunAt(when, f); }) {}

Runtime::~Runtime() {
  {
    Scope scope(*this);
    ++busy_;  // nothing loads any more
    // Objects first (their OnDestroy may still use the runtime), then routines.
    objects_.RetireAll();
    scheduler_.EndAllRoutines();
    objects_.Clear();
  }
  // Scopes still open on this runtime outlive it; with their pointer nulled, CurrentOrNull passes
  // over them to the next one outward.
  for (Scope* scope = Scope::innermost_; scope; scope = scope->outer_) {
    if (scope->runtime_ == this) scope->runtime_ = nullptr;
  }
}

void Runtime::MainThreadViolated(const char* entry) {
  Log::Assert(std::string("Runtime::") + entry + " called off the runtime's thread");
  std::abort();
}

// True means accepted, not yet loaded: while busy_ is above zero the index waits in pendingScene_,
// where a later request replaces it. With three scenes, index 2 passes and 3 fails.
bool Runtime::LoadScene(int index) {
  AssertMainThread("LoadScene");
  ENGINE_FAIL_IF(index < 0 || index >= sceneCount(), Error,
                 "Cannot load scene " + std::to_string(index) + ": the build list holds " +
                     std::to_string(sceneCount()) + " scene(s); the loaded scenes stay",
                 false);
  pendingScene_ = index;
  if (busy_ == 0) FlushPendingWork();
  return true;
}

void Runtime::FlushPendingWork() {
  if (objects_.HasPendingDestroys() || pendingScene_ >= 0) {
    Scope scope(*this);
    ++busy_;
    // OnDestroy and builders may destroy more or ask for another load.
    do {
      objects_.FlushDestroys();
      if (pendingScene_ >= 0) {
        const int index = pendingScene_;
        // Cleared before the load, so a request made by the builder or a SceneLoaded handler is
        // kept and served by another turn of this loop.
        pendingScene_ = -1;
        PerformSceneLoad(index);
      }
    } while (objects_.HasPendingDestroys() || pendingScene_ >= 0);
    --busy_;
  }
  objects_.Compact();
}

void Runtime::PerformSceneLoad(int index) {
  objects_.DestroySceneObjects();
  // Set before the builder runs, so builders and Awake already read the new index.
  activeScene_ = index;
  BeginConstruction();
  buildList_[static_cast<size_t>(index)](*this);
  EndConstruction();
  SceneLoaded.Raise(index);
}

Object& Runtime::CreateObject(std::string name, Object* parent) {
  AssertMainThread("CreateObject");
  return objects_.Create(std::move(name), parent);
}

Object& Runtime::Instantiate(const Object& original, Object* parent) {
  AssertMainThread("Instantiate");
  return objects_.Instantiate(original, parent);
}

void Runtime::Destroy(Object& object) {
  AssertMainThread("Destroy");
  objects_.Destroy(object);
}

void Runtime::Destroy(Component& component) {
  AssertMainThread("Destroy");
  objects_.Destroy(component);
}

void Runtime::DestroyImmediate(Object& object) {
  AssertMainThread("DestroyImmediate");
  objects_.DestroyImmediate(object);
}

Camera* Runtime::MainCamera() const { return FindFirstActive<Camera>(); }

void Runtime::ScheduleInvoke(Component& component, const std::string& name, double delay) {
  AssertMainThread("Invoke");
  scheduler_.ScheduleInvoke(component, name, delay);
}

void Runtime::StartRoutine(Component& owner, Routine routine) {
  AssertMainThread("StartRoutine");
  scheduler_.StartRoutine(owner, std::move(routine));
}

Subscription Runtime::SubscribeFrameService(std::function<void()> service) {
  return SubscribeFrameService(
      [service = std::move(service)] {
        service();
        return kServiceNextFrame;
      },
      FrameServiceWake());
}

Subscription Runtime::SubscribeFrameService(std::function<double()> service, FrameServiceWake wake) {
  AssertMainThread("SubscribeFrameService");
  auto record = std::make_shared<FrameService>(FrameService{std::move(service), std::move(wake)});
  services_.push_back(record);
  servicesDue_ = kServiceNextFrame;
  // The record lives in services_ only: while it can be locked, so can this.
  return Subscription([this, weak = std::weak_ptr<FrameService>(record)] {
    auto held = weak.lock();
    if (!held) return;
    AssertMainThread("RemoveFrameService");
    // Not called any more; a running round sweeps it out when it ends.
    held->removed = true;
    if (servicesRunning_ == 0) {
      std::erase(services_, held);
    } else {
      servicesRemoved_ = true;
    }
  });
}

double Runtime::ServiceDueAtGameTime(double gameTime) const {
  if (time_.timeScale > 1.0f) return kServiceNextFrame;
  constexpr double kMostAhead = 1.0;
  constexpr double kEarly = 1e-6;
  return time_.unscaledTime + std::min(gameTime - time_.time, kMostAhead) - kEarly;
}

void Runtime::SetTimeScale(float scale) {
  if (scale != time_.timeScale) {
    for (const auto& service : services_) service->due = kServiceNextFrame;
    servicesDue_ = kServiceNextFrame;
  }
  time_.timeScale = scale;
}

void Runtime::RunFrameServices() {
  // Wakes are counted before the round looks at the services' own, so one
  // that comes during the round brings another round next frame.
  const unsigned long long wakes = FrameServiceWake::WakesSoFar().load(std::memory_order_acquire);
  if (wakes == servicesWakesSeen_ && time_.unscaledTime < servicesDue_) return;
  servicesWakesSeen_ = wakes;
  // The earliest due the round finds, or sooner what it is told meanwhile: a
  // service added (which runs from the next frame on) or a change of time
  // scale makes the next frame's round due.
  servicesDue_ = kServiceUntilWoken;
  // Removed services stay in the list, marked, until the round ends.
  const size_t count = services_.size();
  ++servicesRunning_;
  for (size_t i = 0; i < count; ++i) {
    FrameService& service = *services_[i];
    if (service.removed) continue;
    // A wake is taken before the service runs, so one that comes while it
    // runs runs it again next frame.
    std::atomic<bool>& woken = *service.wake.woken_;
    const bool wake = woken.load(std::memory_order_relaxed) && woken.exchange(false, std::memory_order_acquire);
    if (wake || time_.unscaledTime >= service.due) {
      double due = kServiceNextFrame;
      Log::Guard("Frame service", [&] { due = service.run(); });
      service.due = due;
    }
    servicesDue_ = std::min(servicesDue_, service.due);
  }
  --servicesRunning_;
  if (servicesRunning_ == 0 && servicesRemoved_) {
    servicesRemoved_ = false;
    std::erase_if(services_, [](const auto& s) { return s->removed; });
  }
}

void Runtime::DispatchPresses() {
  // The game's press handlers are outside code: what they throw is logged. A
  // handler may destroy the next button, so each is looked up by reference.
  const auto click = [](const Ref<UIButton>& ref) {
    UIButton* button = ref.Get();
    if (!button || !button->onClick) return;
    Log::Guard([button] { return "Press on '" + button->gameObject().name() + "'"; }, button->onClick);
  };
  const glm::vec2 screen = backend_ ? backend_->ScreenSize() : kHeadlessScreen;
  const float pixelsPerPoint = UIPixelsPerPoint(screen);
  for (const glm::vec2 point : input_.PressesThisFrame()) {
    // Each point is looked up after the previous press has run, so it meets the buttons that
    // handler left; a key's buttons are collected before any is clicked.
    if (UIButton* button = FindButtonAt(*this, point * pixelsPerPoint, screen)) click(Ref<UIButton>(button));
  }
  for (const std::string& key : input_.KeysPressed()) {
    std::vector<Ref<UIButton>> buttons;
    for (UIButton* button : FindButtonsForKey(*this, key)) buttons.emplace_back(button);
    for (const auto& button : buttons) click(button);
  }
}

void Runtime::Step() {
  AssertMainThread("Step");
  Scope scope(*this);
  const double dt = clock_->NextFrameSeconds();
  const double gameDt = covered_ ? 0.0 : std::min(dt, FrameTime::kMaximumDeltaTime) * time_.timeScale;
  time_.unscaledDeltaTime = static_cast<float>(dt);
  time_.deltaTime = static_cast<float>(gameDt);
  time_.unscaledTime += dt;
  time_.time += gameDt;
  ++time_.frameCount;
  ++busy_;

  phase_ = FramePhase::Input;
  if (backend_) backend_->PollInput(*this);
  input_.BeginFrame();
  if (!input_.PressesThisFrame().empty() || !input_.KeysPressed().empty()) DispatchPresses();
  RunFrameServices();

  phase_ = FramePhase::Update;
  objects_.RunUpdates();

  // Tweens move with the frame's updates, so an arrival is settled before
  // the routines and delayed calls of the same frame run.
  phase_ = FramePhase::Tweens;
  tweens_.Update();
  phase_ = FramePhase::DelayedCalls;
  scheduler_.RunDelayedCalls();
  phase_ = FramePhase::Routines;
  scheduler_.RunRoutines();
  --busy_;
  phase_ = FramePhase::EndOfFrame;
  FlushPendingWork();
  phase_ = FramePhase::Render;
  if (backend_) backend_->Render(*this);
  phase_ = FramePhase::Idle;
}

void Runtime::StepFrames(int frames) {
  for (int i = 0; i < frames; ++i) Step();
}

void Runtime::StepSeconds(double seconds) {
  // The epsilon absorbs rounding: ten steps of 0.1 from zero sum to just under 1.0, and a bare
  // comparison would run an eleventh.
  const double end = time_.unscaledTime + seconds - Scheduler::kTimeEpsilon;
  while (time_.unscaledTime < end) {
    const double before = time_.unscaledTime;
    Step();
    if (time_.unscaledTime <= before) break;  // a clock that stands still
  }
}

void Runtime::RunGuiPass() {
  AssertMainThread("RunGuiPass");
  Scope scope(*this);
  ++busy_;
  objects_.RunGuiPass();
  --busy_;
  // Step has already lowered busy_ when it renders, so a load or destroy asked for by OnGUI there
  // happens right here; a pass run from inside a callback leaves it to the work around it.
  if (busy_ == 0) FlushPendingWork();
}

}  // namespace engine

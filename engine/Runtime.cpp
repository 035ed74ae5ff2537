#include "engine/Runtime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/UILayout.h"

namespace engine {
namespace {
// Live runtimes in creation order; the last one is current unless one of them
// is running code of its own.
std::vector<Runtime*>& LiveRuntimes() {
  static std::vector<Runtime*> live;
  return live;
}
Runtime* active = nullptr;
// Timers compare with a small tolerance so that sums of frame steps land on
// the frame they name.
constexpr double kTimeEpsilon = 1e-6;

// Names a component callback for an exception line; read only after the
// callback threw, when the component may have lost its object.
auto Where(const char* callback, const Component& component) {
  return [callback, &component] {
    const Object* object = component.HasObject() ? &component.gameObject() : nullptr;
    return std::string(callback) + (object ? " on '" + object->name() + "'" : std::string());
  };
}
}  // namespace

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

Runtime::CurrentScope::CurrentScope(Runtime& runtime) : saved_(active) { active = &runtime; }
Runtime::CurrentScope::~CurrentScope() { active = saved_; }

Runtime::Runtime(std::unique_ptr<FrameClock> clock)
    : clock_(clock ? std::move(clock) : std::make_unique<VirtualFrameClock>()),
      tweens_([this] { return Now(); }, [this](double when, const std::function<void()>& f) { RunAt(when, f); }) {
  LiveRuntimes().push_back(this);
}

Runtime::~Runtime() {
  CurrentScope scope(*this);
  ++busy_;  // nothing loads any more
  // Objects first (their OnDestroy may still use the runtime), then routines.
  // OnDestroy may create objects; those go the same way.
  for (int round = 0; round < 8; ++round) {
    auto remaining = objects_;
    bool retired = false;
    for (auto& object : remaining) {
      if (object && !object->transform().parent()) MarkDestroyed(*object);
    }
    for (auto& object : remaining) {
      if (!object) continue;
      const auto components = object->components_;
      for (auto& c : components) {
        if (c->awoken_ || c->enabledCalled_) retired = true;
        RetireComponent(*c);
      }
    }
    if (!retired && remaining.size() == objects_.size()) break;
  }
  for (size_t i = 0; i < routines_.size(); ++i) FinishRoutine(*routines_[i]);
  routines_.clear();
  objects_.clear();
  updating_.clear();
  buttonObjects_.clear();
  pendingDestroy_.clear();
  pendingComponentDestroy_.clear();
  std::erase(LiveRuntimes(), this);
  if (active == this) active = nullptr;
}

Runtime& Runtime::Current() {
  Runtime* runtime = CurrentOrNull();
  if (!runtime) {
    Log::Assert("No runtime exists");
    std::abort();
  }
  return *runtime;
}

Runtime* Runtime::CurrentOrNull() {
  if (active) return active;
  const auto& live = LiveRuntimes();
  return live.empty() ? nullptr : live.back();
}

void Runtime::MainThreadViolated(const char* entry) {
  Log::Assert(std::string("Runtime::") + entry + " called off the runtime's thread");
  std::abort();
}

bool Runtime::LoadScene(int index) {
  AssertMainThread("LoadScene");
  if (index < 0 || index >= sceneCount()) {
    Log::Error("Cannot load scene " + std::to_string(index) + ": the build list holds " +
               std::to_string(sceneCount()) + " scene(s); the loaded scenes stay");
    return false;
  }
  pendingScene_ = index;
  if (busy_ == 0) FlushPendingWork();
  return true;
}

void Runtime::FlushPendingWork() {
  CurrentScope scope(*this);
  ++busy_;
  // OnDestroy and builders may destroy more or ask for another load.
  while (!pendingDestroy_.empty() || !pendingComponentDestroy_.empty() || pendingScene_ >= 0) {
    EndOfFrame();
    if (pendingScene_ >= 0) {
      const int index = pendingScene_;
      pendingScene_ = -1;
      PerformSceneLoad(index);
    }
  }
  if (compactObjects_) {
    std::erase(objects_, nullptr);
    compactObjects_ = false;
  }
  --busy_;
}

void Runtime::PerformSceneLoad(int index) {
  auto snapshot = objects_;
  for (auto& object : snapshot) {
    if (object && !object->IsDestroyed() && !object->transform().parent() && !object->SurvivesSceneLoad()) {
      DestroyImmediate(*object);
    }
  }
  activeScene_ = index;
  BeginConstruction();
  buildList_[static_cast<size_t>(index)](*this);
  EndConstruction();
  SceneLoaded.Raise(index);
}

Object& Runtime::CreateObject(std::string name, Object* parent) {
  AssertMainThread("CreateObject");
  auto object = std::make_shared<Object>(*this, std::move(name));
  object->sequence_ = nextObjectSequence_++;
  objects_.push_back(object);
  if (parent) object->transform().SetParent(parent);
  return *object;
}

std::shared_ptr<Object> Runtime::CloneTree(const Object& original, Object* parent) {
  Object& copy = CreateObject(original.name(), parent);
  copy.active_ = original.active_;
  copy.RefreshActiveInHierarchy();
  copy.transform().localPosition = original.transform().localPosition;
  copy.transform().localRotation = original.transform().localRotation;
  copy.transform().localScale = original.transform().localScale;
  for (const auto& component : original.components()) {
    if (component->IsDestroyed()) continue;
    if (auto clone = component->Clone()) copy.Attach(std::move(clone));
  }
  for (Object* child : original.transform().children()) {
    if (!child->IsDestroyed()) CloneTree(*child, &copy);
  }
  return copy.SharedFromThis();
}

Object& Runtime::Instantiate(const Object& original, Object* parent) {
  AssertMainThread("Instantiate");
  BeginConstruction();
  auto copy = CloneTree(original, parent);
  copy->SetName(original.name() + "(Clone)");
  EndConstruction();
  return *copy;
}

void Runtime::ComponentAttached(Component& component) {
  if (dynamic_cast<const UIButton*>(&component)) {
    Object& object = *component.owner_;
    const auto at = std::lower_bound(buttonObjects_.begin(), buttonObjects_.end(), object.sequence_, CreatedBefore);
    if (at == buttonObjects_.end() || *at != &object) buttonObjects_.insert(at, &object);
  }
  if (constructionDepth_ > 0) {
    pendingAwake_.push_back(component.weak_from_this());
  } else {
    ActivateComponent(component);
  }
}

void Runtime::EndConstruction() {
  if (--constructionDepth_ > 0) return;
  auto pending = std::move(pendingAwake_);
  pendingAwake_.clear();
  for (auto& weak : pending) {
    if (auto component = weak.lock()) ActivateComponent(*component);
  }
}

void Runtime::ActivateComponent(Component& component) {
  if (component.destroyed_ || !component.owner_->activeInHierarchy()) return;
  CurrentScope scope(*this);
  if (!component.awoken_) {
    component.awoken_ = true;
    Log::Guard(Where("Awake", component), [&] { component.Awake(); });
  }
  if (!component.destroyed_ && component.enabled_ && !component.enabledCalled_ &&
      component.owner_->activeInHierarchy()) {
    component.enabledCalled_ = true;
    Log::Guard(Where("OnEnable", component), [&] { component.OnEnable(); });
  }
}

void Runtime::EnabledChanged(Component& component) {
  CurrentScope scope(*this);
  if (component.enabled_ && !component.enabledCalled_) {
    component.enabledCalled_ = true;
    Log::Guard(Where("OnEnable", component), [&] { component.OnEnable(); });
  } else if (!component.enabled_ && component.enabledCalled_) {
    component.enabledCalled_ = false;
    Log::Guard(Where("OnDisable", component), [&] { component.OnDisable(); });
  }
}

void Runtime::HierarchyActivityChanged(Object& object, bool nowActive) {
  if (object.IsDestroyed()) return;
  auto keep = object.SharedFromThis();
  const auto components = object.components_;
  for (auto& component : components) {
    if (nowActive) {
      // Inside a construction batch the batch's end creates and enables them.
      if (constructionDepth_ > 0) {
        pendingAwake_.push_back(component);
      } else {
        ActivateComponent(*component);
      }
    } else if (component->enabledCalled_ && !component->destroyed_) {
      component->enabledCalled_ = false;
      Log::Guard(Where("OnDisable", *component), [&] { component->OnDisable(); });
    }
    if (object.IsDestroyed()) return;
  }
  const auto children = object.transform().SharedChildren();
  for (const auto& child : children) {
    if (!child->IsDestroyed() && child->activeSelf()) HierarchyActivityChanged(*child, nowActive);
  }
}

void Runtime::MarkDestroyed(Object& object) {
  if (object.destroyed_) return;
  object.destroyed_ = true;
  for (auto& component : object.components_) component->destroyed_ = true;
  for (Object* child : object.transform().children_) MarkDestroyed(*child);
}

void Runtime::Destroy(Object& object) {
  AssertMainThread("Destroy");
  if (object.IsDestroyed()) return;
  MarkDestroyed(object);
  pendingDestroy_.push_back(object.SharedFromThis());
  // Gone from its parent's children at once; the object itself goes at the
  // end of the frame.
  if (Object* parent = object.transform().parent()) {
    std::erase(parent->transform().children_, &object);
    object.transform().parent_ = nullptr;
    object.RefreshActiveInHierarchy();
  }
}

void Runtime::Destroy(Component& component) {
  AssertMainThread("Destroy");
  if (component.destroyed_) return;
  component.destroyed_ = true;
  pendingComponentDestroy_.push_back(component.SharedFromThis());
}

void Runtime::DestroyImmediate(Object& object) {
  AssertMainThread("DestroyImmediate");
  MarkDestroyed(object);
  RemoveObject(object);
}

void Runtime::RetireComponent(Component& component) {
  CurrentScope scope(*this);
  component.destroyed_ = true;
  if (component.enabledCalled_) {
    component.enabledCalled_ = false;
    Log::Guard(Where("OnDisable", component), [&] { component.OnDisable(); });
  }
  if (component.awoken_) {
    component.awoken_ = false;
    Log::Guard(Where("OnDestroy", component), [&] { component.OnDestroy(); });
  }
  // Ending a routine runs its locals' destructors, which may start routines.
  for (size_t i = 0; i < routines_.size(); ++i) {
    RoutineRecord& record = *routines_[i];
    if (record.ownerRaw == &component && !record.finished) FinishRoutine(record);
  }
}

void Runtime::FinishRoutine(RoutineRecord& record) {
  record.finished = true;
  // A routine that is running now ends when it next suspends.
  if (record.running || !record.handle) return;
  const auto handle = std::exchange(record.handle, {});
  handle.destroy();
}

void Runtime::RemoveObject(Object& object) {
  auto keep = object.SharedFromThis();
  const auto children = object.transform().SharedChildren();
  for (const auto& child : children) RemoveObject(*child);
  const auto components = object.components_;
  for (auto& component : components) RetireComponent(*component);
  if (Object* parent = object.transform().parent()) std::erase(parent->transform().children_, &object);
  object.transform().parent_ = nullptr;
  object.RefreshActiveInHierarchy();
  if (object.updaters_ > 0) StopUpdating(object);
  if (const auto at = std::lower_bound(buttonObjects_.begin(), buttonObjects_.end(), object.sequence_, CreatedBefore);
      at != buttonObjects_.end() && *at == &object) {
    buttonObjects_.erase(at);
  }
  for (auto& slot : objects_) {
    if (slot.get() == &object) {
      // The object whose Update is running stays until that ends.
      if (&object == updatingNow_) {
        updatingNowKept_ = std::move(slot);
      } else {
        slot.reset();
      }
      compactObjects_ = true;
      break;
    }
  }
}

Object* Runtime::FindActiveObject(const std::string& name) const {
  for (const auto& object : objects_) {
    if (object && !object->IsDestroyed() && object->activeInHierarchy() && object->name() == name) {
      return object.get();
    }
  }
  return nullptr;
}

Camera* Runtime::MainCamera() const { return FindFirstActive<Camera>(); }

size_t Runtime::objectCount() const {
  return static_cast<size_t>(std::count_if(objects_.begin(), objects_.end(),
                                           [](const auto& o) { return o && !o->IsDestroyed(); }));
}

std::vector<Object*> Runtime::Objects() const {
  std::vector<Object*> live;
  live.reserve(objects_.size());
  for (const auto& object : objects_) {
    if (object && !object->IsDestroyed()) live.push_back(object.get());
  }
  return live;
}

int Runtime::AddFrameService(std::function<void()> service) {
  AssertMainThread("AddFrameService");
  services_.push_back(std::make_unique<FrameService>(FrameService{nextServiceToken_, std::move(service)}));
  return nextServiceToken_++;
}

void Runtime::RemoveFrameService(int token) {
  AssertMainThread("RemoveFrameService");
  // A service removed during this frame's round is not called any more; the
  // round sweeps it out when it ends.
  for (auto& service : services_) {
    if (service->token == token) service->removed = true;
  }
  if (servicesRunning_ == 0) std::erase_if(services_, [](const auto& s) { return s->removed; });
}

void Runtime::DispatchPresses() {
  if (input_.PressesThisFrame().empty() && input_.KeysPressed().empty()) return;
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
    if (UIButton* button = FindButtonAt(*this, point * pixelsPerPoint, screen)) click(Ref<UIButton>(button));
  }
  for (const std::string& key : input_.KeysPressed()) {
    std::vector<Ref<UIButton>> buttons;
    for (UIButton* button : FindButtonsForKey(*this, key)) buttons.emplace_back(button);
    for (const auto& button : buttons) click(button);
  }
}

std::vector<Object*> Runtime::ButtonObjects() const {
  std::vector<Object*> live;
  live.reserve(buttonObjects_.size());
  for (Object* object : buttonObjects_) {
    if (!object->IsDestroyed()) live.push_back(object);
  }
  return live;
}

Subscription Runtime::SubscribeFrameService(std::function<void()> service) {
  AssertMainThread("SubscribeFrameService");
  const int token = AddFrameService(std::move(service));
  return Subscription([this, token, alive = std::weak_ptr<const Runtime*>(lifetime_)] {
    if (!alive.expired()) RemoveFrameService(token);
  });
}

void Runtime::RunFrameServices() {
  // Services added during the round run from the next frame on; removed ones
  // stay in the list, marked, until the round ends.
  const size_t count = services_.size();
  ++servicesRunning_;
  for (size_t i = 0; i < count; ++i) {
    FrameService& service = *services_[i];
    if (!service.removed) Log::Guard("Frame service", service.run);
  }
  --servicesRunning_;
  if (servicesRunning_ == 0) std::erase_if(services_, [](const auto& s) { return s->removed; });
}

bool Runtime::CreatedBefore(const Object* object, unsigned long long sequence) { return object->sequence_ < sequence; }

void Runtime::StartUpdating(Object& object) {
  const auto at = std::lower_bound(updating_.begin(), updating_.end(), object.sequence_, CreatedBefore);
  if (at == updating_.end() || *at != &object) {
    updating_.insert(at, &object);
    ++updatingChanges_;
  }
}

void Runtime::StopUpdating(Object& object) {
  const auto at = std::lower_bound(updating_.begin(), updating_.end(), object.sequence_, CreatedBefore);
  if (at != updating_.end() && *at == &object) {
    updating_.erase(at);
    ++updatingChanges_;
  }
}

void Runtime::RunUpdates() {
  // Objects in creation order; those created during this pass wait for the
  // next frame. When an Update has changed the list, the next object is found
  // again by its creation order.
  const unsigned long long firstNew = nextObjectSequence_;
  unsigned long long next = 0;
  size_t index = 0;
  unsigned long long seen = updatingChanges_;
  for (;; ++index) {
    if (updatingChanges_ != seen) {
      seen = updatingChanges_;
      index = static_cast<size_t>(
          std::lower_bound(updating_.begin(), updating_.end(), next, CreatedBefore) - updating_.begin());
    }
    if (index >= updating_.size() || updating_[index]->sequence_ >= firstNew) break;
    Object* object = updating_[index];
    next = object->sequence_ + 1;
    if (object->IsDestroyed() || !object->activeInHierarchy()) continue;
    // An Update that destroys its own object at once cannot free it under
    // this loop: RemoveObject keeps it in updatingNowKept_ until here.
    updatingNow_ = object;
    const size_t components = object->components_.size();
    for (size_t c = 0; c < components && c < object->components_.size(); ++c) {
      Component* component = object->components_[c].get();
      if (component->updates_ && component->enabledCalled_ && !component->destroyed_) {
        Log::Guard(Where("Update", *component), [component] { component->Update(); });
      }
      if (object->IsDestroyed() || !object->activeInHierarchy()) break;
    }
    updatingNow_ = nullptr;
    updatingNowKept_.reset();
  }
}

void Runtime::ScheduleInvoke(Component& component, const std::string& name, double delay) {
  AssertMainThread("Invoke");
  invokes_.push_back({component.weak_from_this(), name, Now() + std::max(0.0, delay), invokeSequence_++,
                      time_.frameCount, time_.time});
}

void Runtime::RunDelayedCalls() {
  // Only calls scheduled before this pass run in it: a delay of 0 never runs
  // inside the operation that scheduled it.
  const unsigned long long limit = invokeSequence_;
  std::vector<Invocation> due;
  for (auto& call : invokes_) {
    if (call.sequence < limit && call.due <= time_.time + kTimeEpsilon) due.push_back(call);
  }
  if (due.empty()) return;
  std::erase_if(invokes_, [&](const Invocation& call) {
    return call.sequence < limit && call.due <= time_.time + kTimeEpsilon;
  });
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

void Runtime::RunAt(double when, const std::function<void()>& f) {
  // Restored however f ends.
  struct Restore {
    Runtime& runtime;
    bool wasSet;
    double was;
    ~Restore() {
      runtime.logicalTime_ = was;
      runtime.logicalTimeSet_ = wasSet;
    }
  } restore{*this, logicalTimeSet_, logicalTime_};
  logicalTime_ = std::min(when, time_.time);
  logicalTimeSet_ = true;
  f();
}

void Runtime::StartRoutine(Component& owner, Routine routine) {
  AssertMainThread("StartRoutine");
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

void Runtime::Resume(RoutineRecord& record) {
  CurrentScope scope(*this);
  auto owner = record.owner.lock();  // alive while the step runs
  // A step woken by a game-time wait runs at the moment it was due.
  const double start = record.wait.kind == RoutineWait::Kind::GameSeconds ? record.wait.until : Now();
  record.running = true;
  record.handle.promise().wait = {};
  RunAt(start, [&record] {
    Log::Guard(Where("Routine", *record.ownerRaw), [&record] { record.handle.resume(); });
  });
  record.running = false;
  if (record.handle.done() || record.finished) {
    FinishRoutine(record);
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

bool Runtime::WaitIsOver(const RoutineWait& wait) const {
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

void Runtime::RunRoutines() {
  // Routines started during this pass take their next step on a later one.
  const size_t count = routines_.size();
  for (size_t i = 0; i < count; ++i) {
    RoutineRecord& record = *routines_[i];
    if (record.finished || record.running) continue;
    // Unexpired, the owner is alive: it is released on this thread only.
    if (record.owner.expired() || record.ownerRaw->IsDestroyed()) {
      FinishRoutine(record);
      continue;
    }
    if (WaitIsOver(record.wait)) Resume(record);
  }
  std::erase_if(routines_, [](const auto& r) { return r->finished && !r->running && !r->handle; });
}

size_t Runtime::RunningRoutines() const {
  return static_cast<size_t>(
      std::count_if(routines_.begin(), routines_.end(), [](const auto& r) { return !r->finished; }));
}

void Runtime::EndOfFrame() {
  while (!pendingDestroy_.empty() || !pendingComponentDestroy_.empty()) {
    auto objects = std::move(pendingDestroy_);
    pendingDestroy_.clear();
    for (auto& object : objects) RemoveObject(*object);
    auto components = std::move(pendingComponentDestroy_);
    pendingComponentDestroy_.clear();
    for (auto& component : components) {
      RetireComponent(*component);
      // An owner already gone has let go of its components.
      if (Object* owner = component->owner_) {
        const auto erased = std::erase(owner->components_, component);
        if (component->updates_ && erased > 0 && --owner->updaters_ == 0) StopUpdating(*owner);
      }
    }
  }
}

void Runtime::Step() {
  AssertMainThread("Step");
  CurrentScope scope(*this);
  const double dt = clock_->NextFrameSeconds();
  time_.unscaledDeltaTime = static_cast<float>(dt);
  time_.deltaTime = static_cast<float>(dt * time_.timeScale);
  time_.unscaledTime += dt;
  time_.time += dt * time_.timeScale;
  ++time_.frameCount;
  inFrame_ = true;
  ++busy_;

  phase_ = FramePhase::Input;
  if (backend_) backend_->PollInput(*this);
  input_.BeginFrame();
  DispatchPresses();
  RunFrameServices();

  phase_ = FramePhase::Update;
  RunUpdates();

  // Tweens move with the frame's updates, so an arrival is settled before
  // the routines and delayed calls of the same frame run.
  phase_ = FramePhase::Tweens;
  tweens_.Update();
  phase_ = FramePhase::DelayedCalls;
  RunDelayedCalls();
  phase_ = FramePhase::Routines;
  RunRoutines();
  --busy_;
  phase_ = FramePhase::EndOfFrame;
  FlushPendingWork();
  inFrame_ = false;
  phase_ = FramePhase::Render;
  if (backend_) backend_->Render(*this);
  phase_ = FramePhase::Idle;
}

void Runtime::StepFrames(int frames) {
  for (int i = 0; i < frames; ++i) Step();
}

void Runtime::StepSeconds(double seconds) {
  const double end = time_.unscaledTime + seconds - kTimeEpsilon;
  while (time_.unscaledTime < end) {
    const double before = time_.unscaledTime;
    Step();
    if (time_.unscaledTime <= before) break;  // a clock that stands still
  }
}

void Runtime::RunGuiPass() {
  AssertMainThread("RunGuiPass");
  CurrentScope scope(*this);
  ++busy_;
  const auto objects = objects_;
  for (const auto& object : objects) {
    if (!object || object->IsDestroyed() || !object->activeInHierarchy()) continue;
    const auto components = object->components_;
    for (auto& component : components) {
      if (component->enabledCalled_ && !component->destroyed_) {
        Log::Guard(Where("OnGUI", *component), [&component] { component->OnGUI(); });
      }
    }
  }
  --busy_;
  if (busy_ == 0) FlushPendingWork();
}

}  // namespace engine

/*
 * Owns a runtime's objects and drives their components through waking, enabling, updating and
 * teardown. Destruction has two stages: MarkDestroyed flags a subtree at once without callbacks,
 * and RemoveObject later runs the closing callbacks and gives up ownership, at FlushDestroys or
 * straight away for DestroyImmediate. Removed objects leave null slots in objects_ until Compact
 * runs, so loops over it must test for null. The update and button lists hold raw pointers sorted
 * by creation sequence, and removal must clear them before the object is freed. Callbacks can
 * change any of this, so loops that run them use copies or find their place again.
 */
#include "engine/ObjectRegistry.h"

#include <algorithm>
#include <utility>

#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/Runtime.h"
#include "engine/Scheduler.h"

namespace engine {
namespace {
// Names a component callback for an exception line; read only after the
// callback threw, when the component may have lost its object.
auto Where(const char* callback, const Component& component) {
  return [callback, &component] { return component.CallbackName(callback); };
}
}  // namespace

ObjectRegistry::ObjectRegistry(Runtime& runtime, Scheduler& scheduler) : runtime_(runtime), scheduler_(scheduler) {}

Object& ObjectRegistry::Create(std::string name, Object* parent) {
  auto object = std::make_shared<Object>(runtime_, std::move(name));
  // Must be set before a component is attached, because the sorted button and update lists use it
  // as their key.
  object->sequence_ = nextSequence_++;
  objects_.push_back(object);
  if (parent) object->transform().SetParent(parent);
  return *object;
}

std::shared_ptr<Object> ObjectRegistry::CloneTree(const Object& original, Object* parent) {
  Object& copy = Create(original.name(), parent);
  copy.active_ = original.active_;
  // The flag was set directly, without SetActive, so the cache is refreshed by hand. This precedes
  // the attaching of components, which are activated according to it.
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

Object& ObjectRegistry::Instantiate(const Object& original, Object* parent) {
  // Holds back Awake and OnEnable until the whole copy exists, so a callback on the root can
  // already find the cloned children and sibling components.
  BeginConstruction();
  auto copy = CloneTree(original, parent);
  copy->SetName(original.name() + "(Clone)");
  EndConstruction();
  return *copy;
}

void ObjectRegistry::ComponentAttached(Component& component) {
  if (dynamic_cast<const UIButton*>(&component)) {
    Object& object = *component.owner_;
    const auto at = std::lower_bound(buttonObjects_.begin(), buttonObjects_.end(), object.sequence_, CreatedBefore);
    // A second button on the same object finds it already listed and adds nothing. Otherwise the
    // position keeps the order: sequence 5 goes between 3 and 7.
    if (at == buttonObjects_.end() || *at != &object) buttonObjects_.insert(at, &object);
  }
  if (constructionDepth_ > 0) {
    // A weak reference, so waiting for the batch to end does not keep a discarded component alive.
    pendingAwake_.push_back(component.weak_from_this());
  } else {
    ActivateComponent(component);
  }
}

void ObjectRegistry::EndConstruction() {
  // Batches nest; only the outermost end activates anything.
  if (--constructionDepth_ > 0) return;
  // Taken out first because an Awake below may instantiate more objects and fill pendingAwake_
  // again. A component listed twice is harmless: awoken_ and enabledCalled_ stop repeated
  // callbacks.
  auto pending = std::move(pendingAwake_);
  pendingAwake_.clear();
  for (auto& weak : pending) {
    if (auto component = weak.lock()) ActivateComponent(*component);
  }
}

void ObjectRegistry::ActivateComponent(Component& component) {
  // A component on an inactive object stays unawoken; HierarchyActivityChanged brings it back here
  // when the object becomes active.
  if (component.destroyed_ || !component.owner_->activeInHierarchy()) return;
  Runtime::Scope scope(runtime_);
  if (!component.awoken_) {
    // Set before the call, so an Awake that switches its object off and on does not start itself
    // again.
    component.awoken_ = true;
    Log::Guard(Where("Awake", component), [&] { component.Awake(); });
  }
  // Everything is checked again because Awake may have destroyed or disabled the component,
  // deactivated its object, or already caused OnEnable.
  if (!component.destroyed_ && component.enabled_ && !component.enabledCalled_ &&
      component.owner_->activeInHierarchy()) {
    CallOnEnable(component);
  }
}

void ObjectRegistry::CallOnEnable(Component& component) {
  Runtime::Scope scope(runtime_);
  component.enabledCalled_ = true;
  Log::Guard(Where("OnEnable", component), [&] { component.OnEnable(); });
}

void ObjectRegistry::CallOnDisable(Component& component) {
  Runtime::Scope scope(runtime_);
  component.enabledCalled_ = false;
  Log::Guard(Where("OnDisable", component), [&] { component.OnDisable(); });
}

void ObjectRegistry::EnabledChanged(Component& component) {
  // enabled_ is the wanted state and enabledCalled_ the last one delivered, so setting the same
  // value twice triggers no second callback.
  if (component.enabled_ && !component.enabledCalled_) {
    CallOnEnable(component);
  } else if (!component.enabled_ && component.enabledCalled_) {
    CallOnDisable(component);
  }
}

void ObjectRegistry::HierarchyActivityChanged(Object& object, bool nowActive) {
  if (object.IsDestroyed()) return;
  // Keeps the object alive while callbacks run, since one of them may destroy it at once.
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
      CallOnDisable(*component);
    }
    if (object.IsDestroyed()) return;
  }
  const auto children = object.transform().SharedChildren();
  for (const auto& child : children) {
    // A child whose own flag is off was inactive before and stays so, hence its subtree needs no
    // callbacks.
    if (!child->IsDestroyed() && child->activeSelf()) HierarchyActivityChanged(*child, nowActive);
  }
}

void ObjectRegistry::MarkDestroyed(Object& object) {
  if (object.destroyed_) return;
  object.destroyed_ = true;
  for (auto& component : object.components_) component->destroyed_ = true;
  for (Object* child : object.transform().children_) MarkDestroyed(*child);
}

void ObjectRegistry::Destroy(Object& object) {
  if (object.IsDestroyed()) return;
  MarkDestroyed(object);
  // The queue holds a shared reference, so the object stays usable until FlushDestroys.
  pendingDestroy_.push_back(object.SharedFromThis());
  // Gone from its parent's children at once; the object itself goes at the
  // end of the frame.
  if (Object* parent = object.transform().parent()) {
    std::erase(parent->transform().children_, &object);
    object.transform().parent_ = nullptr;
    // Refreshes the cache without reporting a change, so no callback runs here; RetireComponent
    // delivers OnDisable later.
    object.RefreshActiveInHierarchy();
  }
}

void ObjectRegistry::Destroy(Component& component) {
  if (component.destroyed_) return;
  component.destroyed_ = true;
  // The component stays in its owner's list until the flush; the destroyed flag already hides it
  // from GetComponent and RunUpdates.
  pendingComponentDestroy_.push_back(component.SharedFromThis());
}

void ObjectRegistry::DestroyImmediate(Object& object) {
  MarkDestroyed(object);
  RemoveObject(object);
}

void ObjectRegistry::DestroySceneObjects() {
  // OnDestroy callbacks may create or remove objects during the loop. Children are skipped because
  // they go with their root.
  auto snapshot = objects_;
  for (auto& object : snapshot) {
    if (object && !object->IsDestroyed() && !object->transform().parent() && !object->SurvivesSceneLoad()) {
      DestroyImmediate(*object);
    }
  }
}

void ObjectRegistry::RetireAll() {
  // OnDestroy may create new objects, so passes repeat until one retires nothing and the list has
  // not grown. If A's OnDestroy creates an active B with a component, pass one retires A, pass two
  // B, and pass three finds nothing and stops. The limit of eight ends a chain that keeps
  // creating.
  for (int round = 0; round < 8; ++round) {
    auto remaining = objects_;
    bool retired = false;
    for (auto& object : remaining) {
      // All trees are marked before the first closing callback, so none of these callbacks sees
      // another of these objects as live.
      if (object && !object->transform().parent()) MarkDestroyed(*object);
    }
    for (auto& object : remaining) {
      if (!object) continue;
      const auto components = object->components_;
      for (auto& c : components) {
        // Must be read before RetireComponent, which clears both flags.
        if (c->awoken_ || c->enabledCalled_) retired = true;
        RetireComponent(*c);
      }
    }
    if (!retired && remaining.size() == objects_.size()) break;
  }
}

void ObjectRegistry::Clear() {
  // Runs no lifecycle callbacks; RetireAll must come first for OnDisable and OnDestroy to be
  // delivered.
  objects_.clear();
  updating_.clear();
  buttonObjects_.clear();
  pendingDestroy_.clear();
  pendingComponentDestroy_.clear();
}

void ObjectRegistry::RetireComponent(Component& component) {
  Runtime::Scope scope(runtime_);
  component.destroyed_ = true;
  // OnDisable comes before OnDestroy, and each runs only if its counterpart did. Both flags are
  // cleared before the callbacks, so retiring a component twice, as when a queued object is also
  // destroyed immediately, repeats neither.
  if (component.enabledCalled_) CallOnDisable(component);
  if (component.awoken_) {
    component.awoken_ = false;
    Log::Guard(Where("OnDestroy", component), [&] { component.OnDestroy(); });
  }
  scheduler_.EndRoutinesOf(component);
}

void ObjectRegistry::RemoveObject(Object& object) {
  auto keep = object.SharedFromThis();
  const auto children = object.transform().SharedChildren();
  // Children are removed first, so their OnDestroy runs before this object's components are
  // retired.
  for (const auto& child : children) RemoveObject(*child);
  const auto components = object.components_;
  for (auto& component : components) RetireComponent(*component);
  if (Object* parent = object.transform().parent()) std::erase(parent->transform().children_, &object);
  object.transform().parent_ = nullptr;
  object.RefreshActiveInHierarchy();
  StopUpdating(object);
  if (const auto at = std::lower_bound(buttonObjects_.begin(), buttonObjects_.end(), object.sequence_, CreatedBefore);
      at != buttonObjects_.end() && *at == &object) {
    buttonObjects_.erase(at);
  }
  // The slot is emptied rather than erased, which leaves the positions of other objects unchanged.
  // The local reference ends with this function, too early for an object whose Update is still on
  // the stack.
  for (auto& slot : objects_) {
    if (slot.get() == &object) {
      // The object whose Update is running stays until that ends.
      if (&object == updatingNow_) {
        updatingNowKept_ = std::move(slot);
      } else {
        slot.reset();
      }
      compact_ = true;
      break;
    }
  }
}

void ObjectRegistry::FlushDestroys() {
  // Closing callbacks may queue more destruction, so this repeats until both queues are empty;
  // moving each queue out lets them add to it during the loop.
  while (HasPendingDestroys()) {
    auto objects = std::move(pendingDestroy_);
    pendingDestroy_.clear();
    for (auto& object : objects) RemoveObject(*object);
    auto components = std::move(pendingComponentDestroy_);
    pendingComponentDestroy_.clear();
    for (auto& component : components) {
      RetireComponent(*component);
      // An owner already gone has let go of its components.
      if (Object* owner = component->owner_) {
        // StopUpdating looks the component up through its owner, so it needs owner_ still set; the
        // local list keeps the component alive after the erase.
        if (std::erase(owner->components_, component) > 0 && component->updates_) StopUpdating(*component);
      }
    }
  }
}

void ObjectRegistry::Compact() {
  if (!compact_) return;
  std::erase(objects_, nullptr);
  compact_ = false;
}

Object* ObjectRegistry::FindActive(const std::string& name) const {
  // Objects are appended as they are created and compaction keeps their order, so the oldest match
  // wins.
  for (const auto& object : objects_) {
    if (object && !object->IsDestroyed() && object->activeInHierarchy() && object->name() == name) {
      return object.get();
    }
  }
  return nullptr;
}

size_t ObjectRegistry::count() const {
  return static_cast<size_t>(std::count_if(objects_.begin(), objects_.end(),
                                           [](const auto& o) { return o && !o->IsDestroyed(); }));
}

std::vector<Object*> ObjectRegistry::Objects() const {
  std::vector<Object*> live;
  live.reserve(objects_.size());
  for (const auto& object : objects_) {
    if (object && !object->IsDestroyed()) live.push_back(object.get());
  }
  return live;
}

std::vector<Object*> ObjectRegistry::ButtonObjects() const {
  std::vector<Object*> live;
  live.reserve(buttonObjects_.size());
  for (Object* object : buttonObjects_) {
    if (!object->IsDestroyed()) live.push_back(object);
  }
  return live;
}

bool ObjectRegistry::CreatedBefore(const Object* object, unsigned long long sequence) {
  return object->sequence_ < sequence;
}

ObjectRegistry::UpdateOrder ObjectRegistry::OrderOf(const Component& component) {
  return {component.owner_->sequence_, component.sequence_};
}

bool ObjectRegistry::UpdatesBefore(const Component* component, const UpdateOrder& order) {
  return OrderOf(*component) < order;
}

void ObjectRegistry::StartUpdating(Component& component) {
  component.sequence_ = nextComponentSequence_++;
  // Sorted by object first, then by attachment: with (1,4) and (3,2) listed, a component numbered
  // 5 on object 1 goes between them.
  updating_.insert(std::lower_bound(updating_.begin(), updating_.end(), OrderOf(component), UpdatesBefore),
                   &component);
  ++updatingChanges_;
}

void ObjectRegistry::StopUpdating(Component& component) {
  const auto at = std::lower_bound(updating_.begin(), updating_.end(), OrderOf(component), UpdatesBefore);
  if (at != updating_.end() && *at == &component) {
    updating_.erase(at);
    ++updatingChanges_;
  }
}

void ObjectRegistry::StopUpdating(Object& object) {
  // Takes the whole run of one object's components: for object 7, from {7,0} up to but not
  // including {8,0}.
  const auto first = std::lower_bound(updating_.begin(), updating_.end(), UpdateOrder{object.sequence_, 0}, UpdatesBefore);
  const auto last = std::lower_bound(first, updating_.end(), UpdateOrder{object.sequence_ + 1, 0}, UpdatesBefore);
  if (first == last) return;
  updating_.erase(first, last);
  ++updatingChanges_;
}

void ObjectRegistry::RunUpdates() {
  // Objects in creation order, each object's components in the order they
  // were attached; objects created during this pass wait for the next frame,
  // and so do components attached to an object during its own turn. When an
  // Update has changed the list, the next component is found again by that
  // order.
  const unsigned long long firstNew = nextSequence_;
  UpdateOrder next{0, 0};
  const Object* turn = nullptr;
  unsigned long long turnComponents = 0;  // components attached before the turn began
  size_t index = 0;
  unsigned long long seen = updatingChanges_;
  for (;; ++index) {
    if (updatingChanges_ != seen) {
      seen = updatingChanges_;
      // With (2,1), (2,4), (5,3) listed, running the first sets next to (2,2). If it is then
      // removed, the search lands on (2,4) at index 0, where a plain increment would have skipped
      // to (5,3).
      index = static_cast<size_t>(std::lower_bound(updating_.begin(), updating_.end(), next, UpdatesBefore) -
                                  updating_.begin());
    }
    if (index >= updating_.size()) break;
    Component* component = updating_[index];
    Object* object = component->owner_;
    // The list is sorted by object sequence, so everything after this one is new as well.
    if (object->sequence_ >= firstNew) break;
    // Recorded before the skips and the call, because the component may no longer exist
    // afterwards.
    next = {object->sequence_, component->sequence_ + 1};
    if (object != turn) {
      turn = object;
      // A component that an earlier object's Update attached here is numbered below this limit and
      // still runs in this pass.
      turnComponents = nextComponentSequence_;
    } else if (component->sequence_ >= turnComponents) {
      continue;
    }
    if (object->IsDestroyed() || !object->activeInHierarchy() || !component->enabledCalled_ || component->destroyed_) {
      continue;
    }
    // An Update that destroys its own object at once cannot free it under
    // this loop: RemoveObject keeps it in updatingNowKept_ until here.
    updatingNow_ = object;
    Log::Guard(Where("Update", *component), [component] { component->Update(); });
    updatingNow_ = nullptr;
    if (updatingNowKept_) updatingNowKept_.reset();
  }
}

void ObjectRegistry::RunGuiPass() {
  // Holding copies keeps objects and components alive during the pass; those added by an OnGUI are
  // not visited until the next one.
  const auto objects = objects_;
  for (const auto& object : objects) {
    if (!object || object->IsDestroyed() || !object->activeInHierarchy()) continue;
    const auto components = object->components_;
    for (auto& component : components) {
      // Tested just before each call, since an earlier OnGUI may have disabled or destroyed this
      // component.
      if (component->enabledCalled_ && !component->destroyed_) {
        Log::Guard(Where("OnGUI", *component), [&component] { component->OnGUI(); });
      }
    }
  }
}

}  // namespace engine

#pragma once
// The runtime's objects and the lifecycle of their components: creation
// (Awake and OnEnable, held back inside a construction batch), enabling and
// disabling, activity changes, destruction (OnDisable, OnDestroy) at the end
// of the frame or at once, the Update pass in creation order and the GUI
// pass. Every callback runs with its runtime current and guarded: what it
// throws is logged (Log::Guard) and the caller goes on. Main thread only.
//
// Index: creating, cloning and destroying objects; construction batches; the
// Update and GUI passes; finding objects and components; what objects and
// components report as they change.
#include <compare>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Object.h"

namespace engine {

class Runtime;
class Scheduler;

class ObjectRegistry {
 public:
  // A retired component's routines end in `scheduler`.
  ObjectRegistry(Runtime& runtime, Scheduler& scheduler);
  ObjectRegistry(const ObjectRegistry&) = delete;
  ObjectRegistry& operator=(const ObjectRegistry&) = delete;

  Object& Create(std::string name, Object* parent);
  // A copy of original and its children with every clonable component.
  Object& Instantiate(const Object& original, Object* parent);
  // Destroyed at the end of the frame; reads as absent at once (it also leaves
  // its parent's children at once).
  void Destroy(Object& object);
  void Destroy(Component& component);
  void DestroyImmediate(Object& object);
  // The root objects that do not survive scene loads, at once.
  void DestroySceneObjects();
  // Retires every component (OnDestroy may create objects: those go too),
  // then, in Clear, lets go of the objects.
  void RetireAll();
  void Clear();

  bool HasPendingDestroys() const { return !pendingDestroy_.empty() || !pendingComponentDestroy_.empty(); }
  // The destroys asked for so far, and those their OnDestroy asks for.
  void FlushDestroys();
  // Drops the slots of removed objects; not while a pass walks them.
  void Compact();

  // Components added inside a batch are created when the outermost ends.
  void BeginConstruction() { ++constructionDepth_; }
  void EndConstruction();

  void RunUpdates();
  void RunGuiPass();

  Object* FindActive(const std::string& name) const;
  template <class T>
  T* FindFirstActive() const {
    for (const auto& object : objects_) {
      if (!object || object->IsDestroyed() || !object->activeInHierarchy()) continue;
      if (auto* found = object->GetComponent<T>()) return found;
    }
    return nullptr;
  }
  template <class T>
  std::vector<T*> FindAllActive() const {
    std::vector<T*> found;
    for (const auto& object : objects_) {
      if (!object || object->IsDestroyed() || !object->activeInHierarchy()) continue;
      for (const auto& c : object->components()) {
        if (auto* t = dynamic_cast<T*>(c.get()); t && !c->IsDestroyed()) found.push_back(t);
      }
    }
    return found;
  }
  size_t count() const;
  // Every live object, in creation order.
  std::vector<Object*> Objects() const;
  // The live objects that carry a UI button, in creation order.
  std::vector<Object*> ButtonObjects() const;

  // From objects and components as they change.
  void ComponentAttached(Component& component);
  // OnEnable or OnDisable after SetEnabled.
  void EnabledChanged(Component& component);
  void HierarchyActivityChanged(Object& object, bool nowActive);
  void StartUpdating(Component& component);

 private:
  // With the runtime current and the call guarded, as every callback.
  void CallOnEnable(Component& component);
  void CallOnDisable(Component& component);
  void ActivateComponent(Component& component);
  void MarkDestroyed(Object& object);
  void RemoveObject(Object& object);
  void RetireComponent(Component& component);
  void StopUpdating(Component& component);
  void StopUpdating(Object& object);
  std::shared_ptr<Object> CloneTree(const Object& original, Object* parent);
  static bool CreatedBefore(const Object* object, unsigned long long sequence);
  // Where a component stands in the Update pass: its object's creation
  // order, then the order its updating components were attached in.
  struct UpdateOrder {
    unsigned long long object;
    unsigned long long component;
    auto operator<=>(const UpdateOrder&) const = default;
  };
  static UpdateOrder OrderOf(const Component& component);
  static bool UpdatesBefore(const Component* component, const UpdateOrder& order);

  Runtime& runtime_;
  Scheduler& scheduler_;
  std::vector<std::shared_ptr<Object>> objects_;
  unsigned long long nextSequence_ = 0;
  // The components that update, of live objects, in the Update pass's order.
  std::vector<Component*> updating_;
  unsigned long long nextComponentSequence_ = 0;
  unsigned long long updatingChanges_ = 0;  // insertions and removals so far
  // Objects that have had a UI button attached, in creation order.
  std::vector<Object*> buttonObjects_;
  Object* updatingNow_ = nullptr;
  std::shared_ptr<Object> updatingNowKept_;
  bool compact_ = false;
  std::vector<std::shared_ptr<Object>> pendingDestroy_;
  std::vector<std::shared_ptr<Component>> pendingComponentDestroy_;
  int constructionDepth_ = 0;
  std::vector<std::weak_ptr<Component>> pendingAwake_;
};

}  // namespace engine

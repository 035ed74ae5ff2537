#pragma once
// Components: created (Awake), enabled, disabled, per-frame Update, GUI pass,
// destroyed. A component may register operations by name for delayed calls
// and handlers for messages, and own routines.
//
// Index: the lifecycle callbacks; its object and state (gameObject, enabled,
// isActiveAndEnabled); delayed calls and routines (Invoke, StartRoutine);
// operations and message handlers by name; cloning (Clone, Clonable).
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/Object.h"

namespace engine {

class Routine;

class Component : public std::enable_shared_from_this<Component> {
 public:
  Component() = default;
  // Copies (for cloning) take the settings, never the registrations.
  Component(const Component& other)
      : std::enable_shared_from_this<Component>(), enabled_(other.enabled_), updates_(other.updates_) {}
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}
  // Called every frame only on components whose type declares its own.
  virtual void Update() {}
  virtual void OnGUI() {}
  virtual void OnDestroy() {}
  // A copy of this component for a cloned object; nullptr if it cannot be cloned.
  virtual std::shared_ptr<Component> Clone() const { return nullptr; }

  Object& gameObject() const { return *owner_; }
  // False once the object has been freed while this component lives on.
  bool HasObject() const { return owner_ != nullptr; }
  Transform& transform() const { return owner_->transform(); }
  Runtime& runtime() const { return owner_->runtime(); }

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Enabled, on an object that is active in the hierarchy.
  bool isActiveAndEnabled() const;
  bool IsDestroyed() const { return destroyed_; }

  // Schedules the operation registered under name after delaySeconds of game
  // time. A delay of 0 runs it on a later pass of the main loop.
  void Invoke(const std::string& name, float delaySeconds);
  // Starts a routine owned by this component; its first step runs at once.
  void StartRoutine(Routine routine);

  std::shared_ptr<Component> SharedFromThis() { return shared_from_this(); }
  std::weak_ptr<const void> Lifetime() const { return weak_from_this(); }
  // Names one of its callbacks for a log line: "Update on 'Cube'", or just
  // the callback once its object is gone.
  std::string CallbackName(const char* callback) const;

 protected:
  void RegisterInvokable(const std::string& name, std::function<void()> operation);
  void RegisterMessage(const std::string& method, std::function<void(const std::string&)> handler);

 private:
  friend class Object;
  friend class ObjectRegistry;
  friend class Scheduler;
  Object* owner_ = nullptr;
  bool enabled_ = true;
  bool destroyed_ = false;
  bool awoken_ = false;
  bool enabledCalled_ = false;
  bool updates_ = true;  // its type declares Update (see DeclaresUpdate)
  unsigned long long sequence_ = 0;  // attach order within the runtime, of those that update
  std::map<std::string, std::function<void()>> invokables_;
  std::map<std::string, std::function<void(const std::string&)>> messages_;
};

// Gives a component type its Clone.
template <class Derived, class Base = Component>
class Clonable : public Base {
 public:
  using Base::Base;
  std::shared_ptr<Component> Clone() const override {
    return std::make_shared<Derived>(static_cast<const Derived&>(*this));
  }
};

}  // namespace engine

#pragma once
// Scene objects: a name, an active flag, a transform with parent and ordered
// children, and components.
//
// Index: whether a type updates (DeclaresUpdate); the transform with parent
// and children (Transform); scene objects and their components (Object), with
// the typed look-ups at the end.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/Math.h"
#include "engine/Ref.h"

namespace engine {

class Component;
class Object;
class Runtime;

// Whether T (or a base between it and Component) declares Update: only those
// components are called by the frame loop. An Update that cannot be named from
// here counts as declared.
template <class T>
constexpr bool DeclaresUpdate() {
  if constexpr (requires { &T::Update; }) {
    return !std::is_same_v<decltype(&T::Update), void (Component::*)()>;
  } else {
    return true;
  }
}

class Transform {
 public:
  explicit Transform(Object& owner) : owner_(owner) {}

  glm::vec3 localPosition{0.0f};
  glm::quat localRotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 localScale{1.0f};

  glm::vec3 localEulerAngles() const { return QuatToEuler(localRotation); }
  void SetLocalEulerAngles(const glm::vec3& degrees) { localRotation = EulerToQuat(degrees); }

  Object& gameObject() const { return owner_; }
  Object* parent() const { return parent_; }
  // Live children in sibling order; a destroyed child has left at once. A
  // copy, so a loop over it may destroy or move the children.
  std::vector<Object*> children() const { return children_; }
  std::vector<std::shared_ptr<Object>> SharedChildren() const;
  int childCount() const { return static_cast<int>(children_.size()); }
  Object* GetChild(int index) const;
  // Position among the parent's children (0 for the first); 0 for a root.
  int GetSiblingIndex() const;
  // Moves this object to the given position among its siblings (clamped).
  void SetSiblingIndex(int index);
  // Keeps the local values; appends as the last child.
  void SetParent(Object* parent);

  glm::mat4 LocalMatrix() const;
  glm::mat4 WorldMatrix() const;
  glm::vec3 WorldPosition() const;

 private:
  friend class Object;
  friend class ObjectRegistry;
  Object& owner_;
  Object* parent_ = nullptr;
  std::vector<Object*> children_;
};

class Object : public std::enable_shared_from_this<Object> {
 public:
  Object(Runtime& runtime, std::string name);
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }
  Runtime& runtime() const { return runtime_; }

  bool activeSelf() const { return active_; }
  // Kept up to date on every SetActive and SetParent, so reading it is free.
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool active);

  bool IsDestroyed() const { return destroyed_; }
  // Survives scene loads (root objects only).
  void DontDestroyOnLoad();
  bool SurvivesSceneLoad() const { return survives_; }

  template <class T, class... A>
  T& AddComponent(A&&... args) {
    auto component = std::make_shared<T>(std::forward<A>(args)...);
    T& ref = *component;
    MarkUpdates(ref, DeclaresUpdate<T>());
    Attach(std::move(component));
    return ref;
  }
  template <class T>
  T* GetComponent() const {
    for (auto& c : components_) {
      if (auto* t = dynamic_cast<T*>(c.get()); t && !IsComponentGone(*c)) return t;
    }
    return nullptr;
  }
  template <class T>
  T* GetComponentInChildren() const;
  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }

  // Calls the handler that one of this object's components registered under
  // method; false when none did.
  bool SendMessage(const std::string& method, const std::string& text);

  std::shared_ptr<Object> SharedFromThis() { return shared_from_this(); }

 private:
  friend class ObjectRegistry;
  friend class Component;
  friend class Transform;
  void Attach(std::shared_ptr<Component> component);
  static bool IsComponentGone(const Component& c);
  static void MarkUpdates(Component& c, bool updates);
  // Recomputes activeInHierarchy for this object and its descendants.
  void RefreshActiveInHierarchy();

  Runtime& runtime_;
  std::string name_;
  Transform transform_;
  std::vector<std::shared_ptr<Component>> components_;
  bool active_ = true;
  bool activeInHierarchy_ = true;
  bool destroyed_ = false;
  unsigned long long sequence_ = 0;  // creation order within the runtime
  bool survives_ = false;
};

template <class T>
T* Object::GetComponentInChildren() const {
  if (auto* own = GetComponent<T>()) return own;
  for (Object* child : transform_.children_) {
    if (auto* found = child->GetComponentInChildren<T>()) return found;
  }
  return nullptr;
}

}  // namespace engine

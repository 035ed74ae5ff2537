/*
 * Keeps the scene tree consistent: parent links, child lists and the cached activeInHierarchy
 * flags change together here, while lifecycle callbacks belong to the runtime's registry.
 * SetParent and SetActive share one path: note the old effective state, change the link or flag,
 * refresh the cache down the tree, then tell the registry only if the effective state differs.
 * Attach hands a new component to the registry, which decides when it wakes. Child lists hold raw
 * pointers, so an object must leave its parent's list before it is freed.
 */
#include "engine/Object.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/Component.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace engine {

Object* Transform::GetChild(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return children_[static_cast<size_t>(index)];
}

int Transform::GetSiblingIndex() const {
  if (!parent_) return 0;
  const auto& siblings = parent_->transform().children_;
  const auto it = std::find(siblings.begin(), siblings.end(), &owner_);
  return it == siblings.end() ? 0 : static_cast<int>(it - siblings.begin());
}

std::vector<std::shared_ptr<Object>> Transform::SharedChildren() const {
  std::vector<std::shared_ptr<Object>> shared;
  shared.reserve(children_.size());
  for (Object* child : children_) shared.push_back(child->SharedFromThis());
  return shared;
}

void Transform::SetSiblingIndex(int index) {
  if (!parent_) return;
  auto& siblings = parent_->transform().children_;
  std::erase(siblings, &owner_);
  // The size is taken after the removal: with three children, index 5 clamps to 2, which is again
  // the last place.
  const int clamped = std::clamp(index, 0, static_cast<int>(siblings.size()));
  siblings.insert(siblings.begin() + clamped, &owner_);
}

void Transform::SetParent(Object* parent) {
  if (parent == parent_) return;
  if (owner_.IsDestroyed()) return;
  ENGINE_FAIL_IF(parent && parent->IsDestroyed(), Warning,
                 "'" + owner_.name() + "' cannot be placed under the destroyed object '" + parent->name() + "'");
  for (Object* p = parent; p; p = p->transform().parent_) {
    if (p == &owner_) return;  // would make a cycle
  }
  const bool wasActive = owner_.activeInHierarchy();
  if (parent_) std::erase(parent_->transform().children_, &owner_);
  parent_ = parent;
  if (parent_) parent_->transform().children_.push_back(&owner_);
  // The whole subtree is refreshed before the registry is told, so callbacks see the final
  // hierarchy.
  owner_.RefreshActiveInHierarchy();
  const bool nowActive = owner_.activeInHierarchy();
  if (wasActive != nowActive) owner_.runtime().objects_.HierarchyActivityChanged(owner_, nowActive);
}

glm::mat4 Transform::LocalMatrix() const {
  // Applies scale first, then rotation, then translation: with scale 2, no rotation and position x
  // = 5, a point at x = 1 lands at 7, not 12.
  glm::mat4 m = glm::translate(glm::mat4(1.0f), localPosition);
  m *= glm::mat4_cast(localRotation);
  return glm::scale(m, localScale);
}

glm::mat4 Transform::WorldMatrix() const {
  return parent_ ? parent_->transform().WorldMatrix() * LocalMatrix() : LocalMatrix();
}

glm::vec3 Transform::WorldPosition() const { return glm::vec3(WorldMatrix()[3]); }

Object::Object(Runtime& runtime, std::string name)
    : runtime_(runtime), name_(std::move(name)), transform_(*this) {}

Object::~Object() {
  // Components that outlive their object (held elsewhere) no longer point at it.
  for (auto& component : components_) component->owner_ = nullptr;
}

void Object::RefreshActiveInHierarchy() {
  const Object* parent = transform_.parent();
  // Reads the parent's cached flag, so a parent must be refreshed before its children, as the
  // recursion below does.
  const bool now = active_ && (!parent || parent->activeInHierarchy_);
  if (now == activeInHierarchy_) return;  // so is every descendant's
  activeInHierarchy_ = now;
  for (Object* child : transform_.children_) child->RefreshActiveInHierarchy();
}

void Object::SetActive(bool active) {
  if (active_ == active) return;
  const bool wasActive = activeInHierarchy();
  active_ = active;
  RefreshActiveInHierarchy();
  const bool nowActive = activeInHierarchy();
  if (wasActive != nowActive) runtime_.objects_.HierarchyActivityChanged(*this, nowActive);
}

void Object::DontDestroyOnLoad() {
  // DestroySceneObjects tests the survival flag on roots only; a child would go with its root
  // whatever its own flag said.
  if (transform_.parent()) transform_.SetParent(nullptr);
  survives_ = true;
}

void Object::MarkUpdates(Component& c, bool updates) { c.updates_ = updates; }

void Object::Attach(std::shared_ptr<Component> component) {
  component->owner_ = this;
  // The owner must be set before StartUpdating, which sorts by the owner's sequence.
  // ComponentAttached comes last because it may run Awake, which can attach further components.
  components_.push_back(component);
  if (component->updates_) runtime_.objects_.StartUpdating(*component);
  runtime_.objects_.ComponentAttached(*component);
}

bool Object::IsComponentGone(const Component& c) { return c.IsDestroyed(); }

bool Object::SendMessage(const std::string& method, const std::string& text) {
  bool handled = false;
  // The copy keeps the loop valid and its components alive if a handler attaches or removes some.
  // Each live component with a matching handler is called, not just the first.
  const auto snapshot = components_;
  for (const auto& component : snapshot) {
    if (component->IsDestroyed()) continue;
    const auto it = component->messages_.find(method);
    if (it == component->messages_.end()) continue;
    // Copied so that a handler which replaces or removes its own registration does not destroy the
    // function being run.
    auto handler = it->second;
    Log::Guard([&] { return "Message " + method; }, [&] { handler(text); });
    handled = true;
  }
  return handled;
}

}  // namespace engine

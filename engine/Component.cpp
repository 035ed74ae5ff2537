/*
 * Carries out a component's requests by passing them to the runtime its owner belongs to, so each
 * path first deals with a missing owner. Operations and message handlers are only stored here by
 * name, a later registration replacing an earlier one.
 */
#include "engine/Component.h"

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace engine {

void Component::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // The new flag is kept even when nobody is told; the registry hears only of living, awoken
  // components on active objects.
  if (!owner_ || destroyed_ || !owner_->activeInHierarchy() || !awoken_) return;
  runtime().objects_.EnabledChanged(*this);
}

bool Component::isActiveAndEnabled() const {
  // The owner is tested first because the last test dereferences it.
  return owner_ && enabled_ && !destroyed_ && owner_->activeInHierarchy();
}

void Component::Invoke(const std::string& name, float delaySeconds) {
  ENGINE_FAIL_IF(!owner_, Warning, "Invoke of " + name + " on a component whose object is gone: never runs");
  runtime().ScheduleInvoke(*this, name, delaySeconds);
}

void Component::StartRoutine(Routine routine) {
  // Returning ends the routine with its handle.
  ENGINE_FAIL_IF(!owner_, Warning, "A routine cannot be started on a component whose object is gone");
  runtime().StartRoutine(*this, std::move(routine));
}

std::string Component::CallbackName(const char* callback) const {
  return std::string(callback) + (owner_ ? " on '" + owner_->name() + "'" : std::string());
}

void Component::RegisterInvokable(const std::string& name, std::function<void()> operation) {
  invokables_[name] = std::move(operation);
}

void Component::RegisterMessage(const std::string& method, std::function<void(const std::string&)> handler) {
  messages_[method] = std::move(handler);
}

}  // namespace engine

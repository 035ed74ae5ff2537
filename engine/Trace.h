#pragma once
// Observable events of the SDK and of the stand-ins for outside services,
// for the run's trace and for tests: an event name and its fields. Raising
// costs nothing while no one listens. Main thread only.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Subscription.h"

namespace engine::Trace {

using Listener = std::function<void(const std::string& event, const nlohmann::ordered_json& fields)>;

// Calls `listener` with every event until the handle goes.
Subscription Listen(Listener listener);
// True while a listener is subscribed; callers may skip building fields.
bool Listening();
void Emit(const std::string& event, const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());

}  // namespace engine::Trace

/*
 * Passes trace events on to the subscribed listeners through one process-wide Event, created at
 * its first use, so a listener can subscribe however early it is set up.
 */
#include "engine/Trace.h"

#include <memory>

#include "engine/Event.h"

namespace engine::Trace {
namespace {

Event<const std::string&, const nlohmann::ordered_json&>& Listeners() {
  static Event<const std::string&, const nlohmann::ordered_json&> listeners;
  return listeners;
}
}  // namespace

Subscription Listen(Listener listener) { return Listeners().Subscribe(std::move(listener)); }

bool Listening() { return Listeners().HasHandlers(); }

void Emit(const std::string& event, const nlohmann::ordered_json& fields) { Listeners().Raise(event, fields); }

}  // namespace engine::Trace

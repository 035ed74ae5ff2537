#include "engine/Trace.h"

#include <memory>

#include "engine/Event.h"

namespace engine::Trace {
namespace {

Event<const std::string&, const nlohmann::ordered_json&>& Listeners() {
  static Event<const std::string&, const nlohmann::ordered_json&> listeners;
  return listeners;
}
int listening = 0;

}  // namespace

Subscription Listen(Listener listener) {
  ++listening;
  auto subscribed = std::make_shared<Subscription>(Listeners().Subscribe(std::move(listener)));
  return Subscription([subscribed] {
    subscribed->Reset();
    if (listening > 0) --listening;
  });
}

bool Listening() { return listening > 0; }

void Emit(const std::string& event, const nlohmann::ordered_json& fields) {
  if (listening > 0) Listeners().Raise(event, fields);
}

}  // namespace engine::Trace

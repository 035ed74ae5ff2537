#include "engine/Trace.h"

#include "engine/Event.h"

namespace engine::Trace {
namespace {

Event<const std::string&, const nlohmann::ordered_json&>& Listeners() {
  static Event<const std::string&, const nlohmann::ordered_json&> listeners;
  return listeners;
}
int listening = 0;

}  // namespace

int AddListener(Listener listener) {
  ++listening;
  return Listeners().Add(std::move(listener));
}

void RemoveListener(int token) {
  if (listening > 0) --listening;
  Listeners().Remove(token);
}

bool Listening() { return listening > 0; }

void Emit(const std::string& event, const nlohmann::ordered_json& fields) {
  if (listening > 0) Listeners().Raise(event, fields);
}

}  // namespace engine::Trace

#pragma once
// Values that travel with analytics calls: a map from text to any value (in
// insertion order), the same as (name, value) pairs, a list of targets, and
// one analytics event as the contract's many forms hand it on.
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/common/Networks.h"

namespace Kestrune {

using Map = nlohmann::ordered_json::object_t;
using Pairs = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
using AnalyticsTargets = std::vector<AnalyticsNetwork>;

// Texts an event carries after its name, in order; borrowed for the call.
using EventTexts = std::span<const std::reference_wrapper<const std::string>>;

// An event's parameters: up to four texts, or a table, or (the contract's
// pair forms only, which the plugin makes a table) pairs. Back-ends see texts
// or a table.
struct EventParameters {
  EventTexts texts;
  const Map* table = nullptr;
  const Pairs* pairs = nullptr;
};

// One event for the network(s) of targets; a form given an empty list leaves
// the choice to the receiver. Forced events are delivered like the others.
struct AnalyticsEvent {
  const std::string& name;
  EventParameters parameters;
  std::span<const AnalyticsNetwork> targets;
  bool forced = false;
};

}  // namespace Kestrune

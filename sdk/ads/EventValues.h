#pragma once
// Values that travel with analytics calls: a map from text to any value (in
// insertion order), the same as (name, value) pairs, and a list of targets.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/ads/Networks.h"

namespace Kestrune {

using Map = nlohmann::ordered_json::object_t;
using Pairs = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
using AnalyticsTargets = std::vector<AnalyticsNetwork>;

}  // namespace Kestrune

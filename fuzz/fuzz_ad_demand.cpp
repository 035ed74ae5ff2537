// Ad-mediation demand files of any content: the reader answers a demand
// within the documented bounds or an error naming the file, never both; and a
// demand it answers, written back as a file, reads to the same demand.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "fuzz/FuzzSupport.h"
#include "platform/mediation/AdDemand.h"

namespace {

using Json = nlohmann::ordered_json;
namespace m = platform::mediation;

// Both ends are included, and NaN fails. An infinite max would still let a finite value pass, so
// callers that take max from the demand check it separately.
bool In(double value, double min, double max) { return std::isfinite(value) && value >= min && value <= max; }

void CheckBounds(const m::AdDemand& d) {
  FUZZ_CHECK(In(d.initSeconds, 0, 1e9) && In(d.headlessConsentAfterSeconds, 0, 1e9));
  for (const auto& [id, u] : d.units) {
    FUZZ_CHECK(!id.empty());
    FUZZ_CHECK(In(u.fillRate, 0, 1) && In(u.withoutRevenue, 0, 1));
    // Using the maximum as the upper bound also proves that the pair is in order, min <= max.
    FUZZ_CHECK(In(u.minLatency, 0, u.maxLatency) && std::isfinite(u.maxLatency));
    FUZZ_CHECK(In(u.minRevenue, 0, u.maxRevenue) && std::isfinite(u.maxRevenue));
    FUZZ_CHECK(In(u.expirySeconds, 0.001, 1e9) && In(u.showSeconds, 0.001, 1e9));
    FUZZ_CHECK(!u.currency.empty() && !u.networks.empty());
    for (const auto& [name, weight] : u.networks) FUZZ_CHECK(!name.empty() && std::isfinite(weight) && weight > 0);
  }
  const m::Faults& f = d.faults;
  FUZZ_CHECK(In(f.lateShare, 0, 1) && In(f.duplicateShare, 0, 1) && In(f.otherUnitShare, 0, 1));
  FUZZ_CHECK(In(f.lateMinSeconds, 0, f.lateMaxSeconds) && std::isfinite(f.lateMaxSeconds));
  FUZZ_CHECK(!f.otherUnitId.empty());
  for (const m::TimeWindow& w : f.noFill) FUZZ_CHECK(In(w.from, 0, w.to) && std::isfinite(w.to));
}

// The file that describes d.
Json FileOf(const m::AdDemand& d) {
  // Starts as an empty object, so a demand without units is written as {} and not as null.
  Json units = Json::object();
  for (const auto& [id, u] : d.units) {
    Json networks = Json::object();
    for (const auto& [name, weight] : u.networks) networks[name] = weight;
    // In these braces a list whose items are all pairs starting with a string becomes an object,
    // while two plain numbers such as {0.5, 2} become the array [0.5, 2].
    units[id] = {{"fill_rate", u.fillRate},
                 {"load_latency_seconds", {u.minLatency, u.maxLatency}},
                 {"expiry_seconds", u.expirySeconds},
                 {"show_seconds", u.showSeconds},
                 {"revenue",
                  {{"per_impression", {u.minRevenue, u.maxRevenue}},
                   {"without_revenue", u.withoutRevenue},
                   {"currency", u.currency}}},
                 {"networks", networks}};
  }
  Json noFill = Json::array();
  // Each window becomes a [from, to] array; with no windows the list stays [].
  for (const m::TimeWindow& w : d.faults.noFill) noFill.push_back({w.from, w.to});
  return {{"init_seconds", d.initSeconds},
          {"consent_dialog",
           {{"first_run", d.consentDialogOnFirstRun},
            {"headless_answer", d.headlessConsentAnswer},
            {"headless_after_seconds", d.headlessConsentAfterSeconds}}},
          {"units", units},
          {"faults",
           {{"no_fill", noFill},
            {"never_initialises", d.faults.neverInitialises},
            {"late_events",
             {{"share", d.faults.lateShare}, {"seconds", {d.faults.lateMinSeconds, d.faults.lateMaxSeconds}}}},
            {"duplicate_events", d.faults.duplicateShare},
            {"other_unit_events", d.faults.otherUnitShare},
            {"other_unit_id", d.faults.otherUnitId}}}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's bytes have no terminating zero, so the size is passed along and zeros inside the
  // input are kept.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto result = m::LoadAdDemandText(text, "fuzz.json");
  // Exactly one of the two must hold: a demand with an empty error, or no demand with a message.
  FUZZ_CHECK(static_cast<bool>(result) == result.Error().empty());
  if (!result) {
    // rfind with position 0 matches only at the start, so the message must begin with this text.
    FUZZ_CHECK(result.Error().rfind("Ad demand file fuzz.json: ", 0) == 0);
    return 0;
  }
  CheckBounds(*result);
  const Json file = FileOf(*result);
  const std::string copy = engine::ToJsonText(file);
  const auto again = m::LoadAdDemandText(copy, "copy");
  FUZZ_CHECK(static_cast<bool>(again));
  // Both demands are compared in their JSON form, so each number must survive writing and reading
  // exactly. ordered_json keeps insertion order, so the order of the units and networks counts
  // too.
  FUZZ_CHECK(FileOf(*again) == file);
  // Compares addresses: Find must return the stored unit itself, not merely an equal one.
  for (const auto& [id, unit] : result->units) FUZZ_CHECK(result->Find(id) == &unit);
  return 0;
}

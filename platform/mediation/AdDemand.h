#pragma once
// The demand the mediation SDK stand-in serves: per ad unit its fill rate,
// load latency, expiry, show length, revenue and winning networks, whether the
// SDK asks for its own consent on the first run, and fault modes. Read from a
// JSON file (resources/AdDemand.json unless --ad-demand names another); see
// README "Ads" for the fields.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Result.h"

namespace platform::mediation {

struct UnitDemand {
  double fillRate = 1.0;
  double minLatency = 0.5, maxLatency = 2.0;  // seconds from request to answer
  double expirySeconds = 1800.0;              // a loaded ad can be shown this long
  double showSeconds = 5.0;                   // length of the ad on screen
  // Revenue per impression, uniform in [minRevenue, maxRevenue]; a share of
  // the records carries none.
  double minRevenue = 0.001, maxRevenue = 0.02;
  double withoutRevenue = 0.0;
  std::string currency = "USD";
  // Networks that win this unit's auctions, with their weights.
  std::vector<std::pair<std::string, double>> networks{{"AdMob", 1.0}};
};

struct TimeWindow {
  double from = 0, to = 0;  // seconds since the SDK started, from inclusive
};

struct Faults {
  // No fill at all while one of these windows is open.
  std::vector<TimeWindow> noFill;
  // Initialisation never finishes.
  bool neverInitialises = false;
  // A share of events comes late by a delay in [minSeconds, maxSeconds].
  double lateShare = 0.0;
  double lateMinSeconds = 1.0, lateMaxSeconds = 5.0;
  // A share of events comes twice.
  double duplicateShare = 0.0;
  // A share of events is also sent for another app's unit.
  double otherUnitShare = 0.0;
  std::string otherUnitId = "other-app-unit";
};

struct AdDemand {
  // Every ad unit this app's demand covers, in file order.
  std::vector<std::pair<std::string, UnitDemand>> units;
  bool consentDialogOnFirstRun = false;
  // Headless runs answer the SDK's consent dialog by themselves.
  bool headlessConsentAnswer = true;
  double headlessConsentAfterSeconds = 1.0;
  double initSeconds = 0.5;
  Faults faults;

  const UnitDemand* Find(const std::string& unit) const;
};

// The demand, or an error naming the file and the field; source names the
// file in error messages.
engine::Result<AdDemand> ParseAdDemand(const nlohmann::ordered_json& json, const std::string& source);
engine::Result<AdDemand> LoadAdDemandText(const std::string& text, const std::string& source);
engine::Result<AdDemand> LoadAdDemandFile(const std::string& path);

}  // namespace platform::mediation

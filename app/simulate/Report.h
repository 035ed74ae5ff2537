#pragma once
// What a what-if run found: every player's figures under every variant, the
// figures of each variant with their 95 % intervals and differences from the
// baseline (the first variant), as JSON and as a table; and the merge of
// shards' reports into the report of the whole run.
//
// The JSON carries each player's raw figures, so a merge recomputes exactly
// what one run of all the players writes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/simulate/Population.h"

namespace simulate {

// What one player played and saw under one variant, over all their sessions.
struct PlayerFigures {
  int sessions = 0;
  int runs = 0;
  double gameSeconds = 0;
  int maxLevel = 0;
  int interstitials = 0;
  int rewarded = 0;
  int impressions = 0;
  double revenue = 0;
};

struct PlayerResult {
  int index = 0;
  float skill = 0;
  bool personalized = false;
  bool eu = false;
  int days = 0;
  std::uint32_t firstSessionSeed = 0;
  std::vector<PlayerFigures> byVariant;  // in the run's variant order
};

struct VariantHeading {
  std::string name;
  std::string settings;  // "SETTING=VALUE,..." as given; empty for the shipped ones
};

struct Shard {
  int index = 1;  // 1 to count
  int count = 1;
};

struct RunHeading {
  std::uint64_t seed = 1;
  Population population;
  std::vector<VariantHeading> variants;
  std::optional<Shard> shard;  // none for a whole run
};

// The report; players sorted by index.
nlohmann::ordered_json BuildReport(const RunHeading& heading, const std::vector<PlayerResult>& players);
// The report as its file holds it: indented, one player a line.
std::string ReportText(const nlohmann::ordered_json& report);
// The figures of every variant and the differences, for standard output.
std::string ReportTable(const nlohmann::ordered_json& report);

// The largest report merge reads.
inline constexpr std::size_t kMostReportBytes = std::size_t{256} << 20;

// Reports of shards of one run (same seed, population and variants, every
// shard once) into the report of the whole run, or an error naming the file
// and what does not fit.
engine::Result<nlohmann::ordered_json> MergeReports(const std::vector<std::string>& paths);

}  // namespace simulate

#pragma once
// Who plays in a what-if run: a population file (JSON) and the plan of each
// simulated player drawn from it with the player's own seeded generator.
//
// Index: the population; parsing it; a player's plan.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Result.h"

namespace simulate {

// ---- The population
inline constexpr int kMostPlayers = 10'000'000;
inline constexpr int kMostDays = 365;

struct IntRange {
  int min = 1;
  int max = 1;
};

struct Population {
  int players = 1000;
  int days = 7;
  // The chance to match a figure, drawn per player from Beta(alpha, beta).
  double skillAlpha = 6.0;
  double skillBeta = 2.0;
  // Drawn per day, uniform whole numbers.
  IntRange sessionsPerDay{1, 3};
  IntRange runsPerSession{1, 4};
  // Consent answers, drawn per player.
  double personalizedShare = 0.6;
  double euShare = 0.3;
  // Share of the players still playing who stop at the end of each day.
  double dailyChurn = 0.2;
  // Share of sessions with one rewarded video asked for, at a game time
  // drawn uniform in rewardedAtSeconds.
  double rewardedShare = 0.3;
  double rewardedAtMin = 20.0;
  double rewardedAtMax = 120.0;
};

// ---- Parsing
// Every field is optional; an unknown field, a share outside 0 to 1, a
// negative or absurd count is an error naming the source and the field.
engine::Result<Population> ParsePopulation(const std::string& text, const std::string& source);
engine::Result<Population> LoadPopulationFile(const std::string& path);
// The population as a file would give it, every field written.
nlohmann::ordered_json PopulationJson(const Population& population);

// ---- A player's plan
struct SessionPlan {
  int day = 0;
  int runs = 1;
  std::uint32_t seed = 0;
  std::optional<double> rewardedAt;
  double wallClockStart = 0;  // seconds since the epoch
};

struct PlayerPlan {
  int index = 0;
  float skill = 1.0f;
  bool personalized = false;
  bool eu = false;
  int days = 1;  // days played before stopping
  std::vector<SessionPlan> sessions;
};

// The player's draws come from a generator seeded by the run's seed and the
// player's index alone, so every variant, job count and shard sees the same.
PlayerPlan PlanPlayer(const Population& population, std::uint64_t seed, int index);
// The consent dialog's answer of a player (the --consent form).
std::string ConsentAnswer(const PlayerPlan& player);

}  // namespace simulate

/*
 * Reads a population from JSON text, writes one back as JSON, and draws the plan of one player
 * from it. Parsing starts from the defaults and passes most fields through a reader that keeps the
 * first error and ignores later reads, so a run of reads needs one look at the error at its end.
 * The JSON written has the field names and shapes the parser takes, so a report's population can
 * be parsed again. Planning takes its draws in a fixed order from one generator, so adding or
 * moving a draw changes the plans a seed gives.
 */
#include "app/simulate/Population.h"

#include <cmath>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
#include "engine/Json.h"
#include "platform/kestrune/ContestDialog.h"

namespace simulate {
namespace {

using engine::Json;

// Bounds runs_per_session as well as sessions_per_day.
constexpr int kMostPerDay = 50;
constexpr double kMostShapeParameter = 1e6;
constexpr double kMostRewardedAt = 86400.0;
// Day 0 of every player: 2026-01-05 00:00 UTC; sessions start from 08:00.
constexpr double kFirstDay = 1767571200.0;
constexpr double kFirstSessionOfDay = 8 * 3600.0;
constexpr double kSessionsSpan = 14 * 3600.0;

// Reads the fields of one object, each once, and says which field is wrong.
class Fields {
 public:
  // Keeps a reference to the object, so the JSON must outlive the reader. The prefix brings its
  // own separator: "p.json: skill." with the key "alpha" reads "p.json: skill.alpha needs ...".
  Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  bool Number(const char* key, double& out, double low, double high) {
    // A missing key leaves the default in place and counts as success; an earlier error returns
    // false. The lookup must come after this test, since operator[] on a const object requires the
    // key to exist.
    if (!error.empty() || !object_.contains(key)) return error.empty();
    const Json& value = object_[key];
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < low ||
        value.get<double>() > high) {
      return Fail(key, "a number from " + Text(low) + " to " + Text(high));
    }
    out = value.get<double>();
    return true;
  }
  bool Share(const char* key, double& out) { return Number(key, out, 0.0, 1.0); }
  bool Count(const char* key, int& out, int low, int high) {
    if (!error.empty() || !object_.contains(key)) return error.empty();
    const Json& value = object_[key];
    // A value written 3.0 is a float to the JSON library and is refused. The range is tested as
    // long long, so a value too big for int is rejected before it is narrowed.
    if (!value.is_number_integer() || value.get<long long>() < low || value.get<long long>() > high) {
      return Fail(key, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    out = value.get<int>();
    return true;
  }
  bool Range(const char* key, IntRange& out, int low, int high) {
    if (!error.empty() || !object_.contains(key)) return error.empty();
    const Json& value = object_[key];
    const auto whole = [&](const Json& v) {
      return v.is_number_integer() && v.get<long long>() >= low && v.get<long long>() <= high;
    };
    // The size is tested before the elements are read. [2, 2] passes with low 0, [3, 1] fails for
    // its order.
    if (!value.is_array() || value.size() != 2 || !whole(value[0]) || !whole(value[1]) ||
        value[0].get<int>() > value[1].get<int>()) {
      return Fail(key, "[min, max] of whole numbers from " + std::to_string(low) + " to " + std::to_string(high));
    }
    out = {value[0].get<int>(), value[1].get<int>()};
    return true;
  }
  // Every key of the object must have been one of these.
  bool OnlyKnown(std::initializer_list<const char*> known) {
    // After an earlier error the keys are not looked at, so the first message stands.
    if (!error.empty()) return false;
    for (const auto& item : object_.items()) {
      bool found = false;
      for (const char* k : known) found = found || item.key() == k;
      if (!found) return Fail(item.key().c_str(), "", "is not a population field");
    }
    return true;
  }

  std::string error;

 private:
  static std::string Text(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
  }
  bool Fail(const char* key, const std::string& needs, const char* verdict = nullptr) {
    error = where_ + key + (verdict ? std::string(" ") + verdict : " needs " + needs);
    return false;
  }
  const Json& object_;
  std::string where_;
};

// Every step can be undone, so different inputs give different outputs, while neighbouring inputs
// end up far apart in their bits.
std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

double Uniform(std::mt19937_64& random) { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }

int Between(std::mt19937_64& random, IntRange range) {
  return std::uniform_int_distribution<int>(range.min, range.max)(random);
}

// X / (X + Y) of two gamma draws with shapes alpha and beta is Beta distributed; 6 and 2 give a
// mean of 0.75. Very small shapes can make both draws round to zero, and 0.5 then stands in for 0
// / 0.
double DrawBeta(std::mt19937_64& random, double alpha, double beta) {
  const double x = std::gamma_distribution<double>(alpha, 1.0)(random);
  const double y = std::gamma_distribution<double>(beta, 1.0)(random);
  return x + y > 0 ? x / (x + y) : 0.5;
}

}  // namespace

engine::Result<Population> ParsePopulation(const std::string& text, const std::string& source) {
  const Json json = engine::ParseJson<Json>(text);
  if (json.is_discarded() || !json.is_object()) return engine::Failure(source + ": not a JSON object");
  Population p;
  Fields top(json, source + ": ");
  top.Count("players", p.players, 1, kMostPlayers);
  top.Count("days", p.days, 1, kMostDays);
  top.Range("sessions_per_day", p.sessionsPerDay, 0, kMostPerDay);
  top.Range("runs_per_session", p.runsPerSession, 1, kMostPerDay);
  top.Share("personalized_share", p.personalizedShare);
  top.Share("eu_share", p.euShare);
  top.Share("daily_churn", p.dailyChurn);
  top.Share("rewarded_share", p.rewardedShare);
  if (top.error.empty() && json.contains("skill")) {
    if (!json["skill"].is_object()) return engine::Failure(source + ": skill needs {\"alpha\", \"beta\"}");
    Fields skill(json["skill"], source + ": skill.");
    skill.Number("alpha", p.skillAlpha, 0.01, kMostShapeParameter);
    skill.Number("beta", p.skillBeta, 0.01, kMostShapeParameter);
    skill.OnlyKnown({"alpha", "beta"});
    // The nested reader has its own error, which the top reader never sees, so it must be returned
    // here.
    if (!skill.error.empty()) return engine::Failure(skill.error);
  }
  // Range takes whole numbers only; these ends may be fractions, such as [20.5, 60].
  if (top.error.empty() && json.contains("rewarded_at_seconds")) {
    const Json& at = json["rewarded_at_seconds"];
    const auto ok = [](const Json& v) {
      return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() >= 0 &&
             v.get<double>() <= kMostRewardedAt;
    };
    if (!at.is_array() || at.size() != 2 || !ok(at[0]) || !ok(at[1]) || at[0].get<double>() > at[1].get<double>()) {
      return engine::Failure(source + ": rewarded_at_seconds needs [min, max] seconds from 0 to 86400");
    }
    p.rewardedAtMin = at[0].get<double>();
    p.rewardedAtMax = at[1].get<double>();
  }
  // Must name every key read above, or a file that uses the field is refused.
  top.OnlyKnown({"players", "days", "skill", "sessions_per_day", "runs_per_session", "personalized_share", "eu_share",
                 "daily_churn", "rewarded_share", "rewarded_at_seconds"});
  if (!top.error.empty()) return engine::Failure(top.error);
  return p;
}

engine::Result<Population> LoadPopulationFile(const std::string& path) {
  // A population is a few hundred bytes; a megabyte is past any real one.
  const engine::FileText read = engine::ReadWholeFile(path, 1 << 20);
  if (!read) return engine::Failure("population file " + path + ": cannot be read (" + read.Error() + ")");
  return ParsePopulation(*read, "population file " + path);
}

nlohmann::ordered_json PopulationJson(const Population& p) {
  return Json{{"players", p.players},
              {"days", p.days},
              {"skill", {{"alpha", p.skillAlpha}, {"beta", p.skillBeta}}},
              {"sessions_per_day", {p.sessionsPerDay.min, p.sessionsPerDay.max}},
              {"runs_per_session", {p.runsPerSession.min, p.runsPerSession.max}},
              {"personalized_share", p.personalizedShare},
              {"eu_share", p.euShare},
              {"daily_churn", p.dailyChurn},
              {"rewarded_share", p.rewardedShare},
              {"rewarded_at_seconds", {p.rewardedAtMin, p.rewardedAtMax}}};
}

PlayerPlan PlanPlayer(const Population& population, std::uint64_t seed, int index) {
  // The seed is mixed before the index is added in. With a plain XOR, seed 1 with player 2 and
  // seed 2 with player 1 would both give 3 and share a plan.
  std::mt19937_64 random(SplitMix(SplitMix(seed) ^ static_cast<std::uint64_t>(index)));
  PlayerPlan player;
  player.index = index;
  player.skill = static_cast<float>(DrawBeta(random, population.skillAlpha, population.skillBeta));
  player.personalized = Uniform(random) < population.personalizedShare;
  player.eu = Uniform(random) < population.euShare;
  player.days = 0;
  for (int day = 0; day < population.days; ++day) {
    // Day 0 has no churn draw, so every player has at least one day, even one with no sessions.
    // With a churn of 0.2, about 0.8^6 = 26 % of players reach the seventh day.
    if (day > 0 && Uniform(random) < population.dailyChurn) break;
    ++player.days;
    const int sessions = Between(random, population.sessionsPerDay);
    // Drawn once a day: all sessions of the day have the same number of runs.
    const int runs = Between(random, population.runsPerSession);
    for (int s = 0; s < sessions; ++s) {
      SessionPlan session;
      session.day = day;
      session.runs = runs;
      session.seed = static_cast<std::uint32_t>(random());
      if (Uniform(random) < population.rewardedShare) {
        session.rewardedAt =
            std::uniform_real_distribution<double>(population.rewardedAtMin, population.rewardedAtMax)(random);
      }
      // Spaces the day's sessions evenly over 14 hours: three start at 08:00, 12:40 and 17:20, and
      // none as late as 22:00. The product is a double before the division, so no fraction is
      // lost.
      session.wallClockStart = kFirstDay + day * 86400.0 + kFirstSessionOfDay + kSessionsSpan * s / sessions;
      player.sessions.push_back(session);
    }
  }
  return player;
}

std::string ConsentAnswer(const PlayerPlan& player) {
  // The dialog's own answer, without an age.
  return platform::kestrune::ContestDialog::AnswerText(player.personalized, player.eu, -1);
}

}  // namespace simulate

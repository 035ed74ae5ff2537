// What-if runs' parts that need no game: the population file and each
// player's draws, variants, the statistics, and merging shards' reports.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/simulate/Population.h"
#include "app/simulate/Report.h"
#include "app/simulate/Statistics.h"
#include "app/simulate/Variant.h"
#include "support/TempDir.h"

using namespace simulate;

// The second argument of ParsePopulation is only a label for messages: each refusal must carry
// both that label and the offending key, with nested keys dotted as in skill.alpha.
TEST(SimulatePopulation, TheShippedFileParsesAndEveryBadFieldIsNamed) {
  const auto shipped = LoadPopulationFile(std::string(CUBEFLOW_SOURCE_DIR) + "/resources/SimulatedPlayers.json");
  ASSERT_TRUE(shipped) << shipped.Error();
  // The count is pinned to the resource file, so changing its number of players means changing
  // this line too.
  EXPECT_EQ(shipped->players, 1000);
  // What a file says comes back as written.
  const auto round = ParsePopulation(PopulationJson(*shipped).dump(), "again");
  ASSERT_TRUE(round) << round.Error();
  EXPECT_EQ(PopulationJson(*round), PopulationJson(*shipped));

  // Each row breaks one rule. Ranges must run from low to high, so [3, 1] fails, while [0, 2] is
  // in order and fails on its zero. A misspelt key such as sesions_per_day is an error rather than
  // being ignored, which would leave the default silently in force.
  const struct {
    const char* text;
    const char* named;
  } bad[] = {
      {R"({"eu_share": 1.5})", "eu_share"},
      {R"({"personalized_share": -0.1})", "personalized_share"},
      {R"({"daily_churn": "a lot"})", "daily_churn"},
      {R"({"players": -3})", "players"},
      {R"({"players": 2.5})", "players"},
      {R"({"days": 100000})", "days"},
      {R"({"sessions_per_day": [3, 1]})", "sessions_per_day"},
      {R"({"runs_per_session": [0, 2]})", "runs_per_session"},
      {R"({"skill": {"alpha": 0}})", "skill.alpha"},
      {R"({"skill": {"alpha": 2, "gamma": 1}})", "skill.gamma"},
      {R"({"rewarded_at_seconds": [50, 10]})", "rewarded_at_seconds"},
      {R"({"sesions_per_day": [1, 2]})", "sesions_per_day"},
      {R"([1, 2])", "not a JSON object"},
  };
  for (const auto& c : bad) {
    const auto parsed = ParsePopulation(c.text, "pop.json");
    EXPECT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.Error().find(c.named), std::string::npos) << c.text << " -> " << parsed.Error();
    EXPECT_NE(parsed.Error().find("pop.json"), std::string::npos) << parsed.Error();
  }
}

// Planning a player must not depend on who was planned before. That lets a shard plan player 17
// without first drawing players 0 to 16 and still get the same sessions.
TEST(SimulatePopulation, APlayersDrawsDependOnTheSeedAndTheirIndexAlone) {
  Population population;
  const PlayerPlan a = PlanPlayer(population, 42, 17);
  const PlayerPlan again = PlanPlayer(population, 42, 17);
  EXPECT_EQ(a.skill, again.skill);
  // This has to stop the test on a mismatch, because the loop below indexes both lists by the
  // length of the first.
  ASSERT_EQ(a.sessions.size(), again.sessions.size());
  for (size_t i = 0; i < a.sessions.size(); ++i) EXPECT_EQ(a.sessions[i].seed, again.sessions[i].seed);
  EXPECT_NE(PlanPlayer(population, 43, 17).sessions.front().seed, a.sessions.front().seed);
  EXPECT_NE(PlanPlayer(population, 42, 18).sessions.front().seed, a.sessions.front().seed);

  // Skill follows Beta(6, 2) (mean 0.75); the shares and churn hold.
  population.dailyChurn = 0.5;
  // With a daily churn of 0.5, half the players should stay past day one. The cap of six days
  // leaves that share unchanged.
  population.days = 6;
  double skill = 0;
  int personalized = 0;
  int eu = 0;
  int stayedPastDayOne = 0;
  // Enough players for the tolerances below: a share near 0.5 has a standard error of about 0.008
  // here, against 0.03 allowed, and mean skill about 0.0023, against 0.01. The seed is fixed, so
  // the outcome repeats from run to run.
  constexpr int kPlayers = 4000;
  for (int i = 0; i < kPlayers; ++i) {
    const PlayerPlan p = PlanPlayer(population, 1, i);
    skill += p.skill;
    personalized += p.personalized;
    eu += p.eu;
    stayedPastDayOne += p.days > 1;
    ASSERT_GE(p.days, 1);
    for (const SessionPlan& s : p.sessions) {
      // The day is an index below the number of days, so a player with one day has no session
      // later than day 0.
      ASSERT_LT(s.day, p.days);
      ASSERT_GE(s.runs, population.runsPerSession.min);
      ASSERT_LE(s.runs, population.runsPerSession.max);
      if (s.rewardedAt) {
        // These limits are written out, unlike those for runs, so a change to the default rewarded
        // time range must be made here as well.
        ASSERT_TRUE(*s.rewardedAt >= 20 && *s.rewardedAt <= 120);
      }
    }
  }
  EXPECT_NEAR(skill / kPlayers, 0.75, 0.01);
  EXPECT_NEAR(personalized / double(kPlayers), 0.6, 0.03);
  EXPECT_NEAR(eu / double(kPlayers), 0.3, 0.03);
  EXPECT_NEAR(stayedPastDayOne / double(kPlayers), 0.5, 0.03);
  // The whole text is compared, so the key order counts, and the flags must come out as the
  // strings "1" and "0", not as JSON booleans.
  EXPECT_EQ(ConsentAnswer(PlayerPlan{0, 0.5f, true, false, 1, {}}), R"({"showPersonalized":"1","isEuUser":"0"})");
}

// A variant is a name, optionally followed by a colon and comma-separated settings. A bare name is
// valid and overrides nothing.
TEST(SimulateVariant, SettingsByTheirNamesAndBadOnesNamed) {
  const auto slow = ParseVariant("slow:InterstitialDelayTime=90,InterstitialMinimalDelay=45");
  ASSERT_TRUE(slow) << slow.Error();
  EXPECT_EQ(slow->name, "slow");
  EXPECT_EQ(slow->overrides.numbers.at("InterstitialDelayTime"), 90.0);
  EXPECT_EQ(slow->overrides.numbers.at("InterstitialMinimalDelay"), 45.0);
  const auto shipped = ParseVariant("shipped");
  ASSERT_TRUE(shipped);
  EXPECT_TRUE(shipped->overrides.numbers.empty());

  // InterstitialDelay is the beginning of a real setting's name and is still refused, so names
  // must match in full. A colon with nothing after it is an error, although the name alone is
  // accepted.
  const struct {
    const char* spec;
    const char* named;
  } bad[] = {
      {"x:InterstitialDelay=90", "unknown setting 'InterstitialDelay'"},
      {"x:InterstitialDelayTime=-5", "InterstitialDelayTime"},
      {"x:InterstitialDelayTime=1e9", "InterstitialDelayTime"},
      {"x:InterstitialMinimalDelay=soon", "InterstitialMinimalDelay"},
      {"x:InterstitialDelayTime", "not SETTING=VALUE"},
      {"x:demand=/no/such/demand.json", "/no/such/demand.json"},
      {"x:", "needs SETTING=VALUE"},
      {":InterstitialDelayTime=9", "needs a name"},
      {"a b:InterstitialDelayTime=9", "variant name"},
  };
  for (const auto& c : bad) {
    const auto parsed = ParseVariant(c.spec);
    EXPECT_FALSE(parsed) << c.spec;
    EXPECT_NE(parsed.Error().find(c.named), std::string::npos) << c.spec << " -> " << parsed.Error();
  }
}

TEST(SimulateStatistics, MeansRatiosAndPairedDifferences) {
  const std::vector<double> values{1, 2, 3, 4, 5};
  const Interval mean = MeanOf(values);
  // The 95% normal half-width. The squared deviations from 3 add up to 10, and dividing by n - 1 =
  // 4 gives the variance 2.5. The standard error is then the root of 2.5 / 5, about 0.707, and the
  // half-width about 1.386.
  const double half = 1.959963984540054 * std::sqrt(2.5 / 5.0);
  EXPECT_DOUBLE_EQ(mean.mean, 3.0);
  EXPECT_NEAR(mean.low, 3.0 - half, 1e-12);
  EXPECT_NEAR(mean.high, 3.0 + half, 1e-12);
  // One value has no sample variance, as n - 1 is zero, so the interval must shrink to the value
  // itself instead of becoming NaN.
  const Interval one = MeanOf({7});
  EXPECT_EQ(one.low, 7);
  EXPECT_EQ(one.high, 7);

  // A ratio whose players all share it has no spread.
  const Interval ratio = RatioOf({2, 4, 6}, {1, 2, 3});
  EXPECT_DOUBLE_EQ(ratio.mean, 2.0);
  EXPECT_NEAR(ratio.high - ratio.low, 0.0, 1e-12);
  // Zero over zero must give 0. A NaN would fail here, since it equals nothing.
  EXPECT_EQ(RatioOf({0, 0}, {0, 0}).mean, 0.0);

  // Common random numbers: the same spread in both variants cancels out.
  const std::vector<double> shifted{1.5, 2.5, 3.5, 4.5, 5.5};
  // Values are paired by position, so both lists must hold the players in the same order. Every
  // difference is 0.5, which leaves no spread even though each list alone varies.
  const Interval paired = PairedMeanDifference(shifted, values);
  EXPECT_DOUBLE_EQ(paired.mean, 0.5);
  EXPECT_NEAR(paired.high - paired.low, 0.0, 1e-12);
  // The arguments are numerators and denominators of one variant, then those of the other: 18 / 6
  // - 12 / 6 = 1.
  const Interval ratioDiff = PairedRatioDifference({3, 6, 9}, {1, 2, 3}, {2, 4, 6}, {1, 2, 3});
  EXPECT_DOUBLE_EQ(ratioDiff.mean, 1.0);
  EXPECT_NEAR(ratioDiff.high - ratioDiff.low, 0.0, 1e-12);
  // The differences are 0, 4, 1 and 7, so pairing leaves real spread and the interval must have
  // width.
  const Interval noisy = PairedMeanDifference({1, 5, 2, 8}, {1, 1, 1, 1});
  EXPECT_LT(noisy.low, noisy.mean);
  EXPECT_GT(noisy.high, noisy.mean);
}

namespace {

// The order of the variants matters: the first is the baseline that the second is compared with.
// Callers set the shard themselves when they need one.
RunHeading Heading(int players) {
  RunHeading heading;
  heading.seed = 9;
  heading.population.players = players;
  heading.variants = {{"base", ""}, {"slow", "InterstitialDelayTime=120"}};
  return heading;
}

// Everything derives from the index, so a player built for a shard is identical to the one built
// for the whole run.
PlayerResult Player(int index) {
  PlayerResult p;
  p.index = index;
  p.skill = 0.1f * static_cast<float>(index % 10);
  p.days = 1 + index % 3;
  p.firstSessionSeed = 1000u + static_cast<unsigned>(index);
  // One row per variant, in the order of Heading. The rows differ only in the fifth, seventh and
  // eighth values, where the second is never higher.
  p.byVariant = {{2 + index % 2, 3 + index, 100.25 * index, 4, 3, 1, 4, 0.0123 * index},
                 {2 + index % 2, 3 + index, 100.25 * index, 4, 1, 1, 2, 0.0071 * index}};
  return p;
}

// The temporary stream is closed at the end of the statement, so the file is complete before
// MergeReports reads it.
void Write(const std::filesystem::path& path, const nlohmann::ordered_json& json) {
  std::ofstream(path) << json.dump(1);
}

}  // namespace

TEST(SimulateReport, MergingEveryShardGivesTheWholeRunsReport) {
  TempDir dir("cubeflow-simulate-merge");
  constexpr int kPlayers = 10;
  std::vector<PlayerResult> all;
  for (int i = 0; i < kPlayers; ++i) all.push_back(Player(i));
  const nlohmann::ordered_json whole = BuildReport(Heading(kPlayers), all);
  EXPECT_LT(whole["variants"][1]["difference_from_baseline"]["interstitials_per_player_day"]["mean"].get<double>(), 0);
  std::vector<std::string> files;
  for (int k = 1; k <= 3; ++k) {
    RunHeading heading = Heading(kPlayers);
    heading.shard = Shard{k, 3};
    std::vector<PlayerResult> part;
    // Shards count from 1 and take every third player: shard 1 gets 0, 3, 6 and 9, shard 2 gets 1,
    // 4 and 7, shard 3 gets 2, 5 and 8.
    for (int i = k - 1; i < kPlayers; i += 3) part.push_back(Player(i));
    files.push_back((dir.path() / ("shard-" + std::to_string(k) + ".json")).string());
    Write(files.back(), BuildReport(heading, part));
  }
  // Any order of the files.
  const auto merged = MergeReports({files[2], files[0], files[1]});
  ASSERT_TRUE(merged) << merged.Error();
  // Comparing the text demands the same key order and the same digits. Floating-point sums can
  // depend on the order of addition, so merging must not let the split into shards show in the
  // figures.
  EXPECT_EQ(merged->dump(), whole.dump());

  const auto missing = MergeReports({files[0], files[2]});
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.Error().find("shard 2/3 is missing"), std::string::npos) << missing.Error();
  // All three shards are present here, yet the repeat must be refused, or players 0, 3, 6 and 9
  // would count double.
  const auto twice = MergeReports({files[0], files[0], files[1], files[2]});
  EXPECT_FALSE(twice);
  EXPECT_NE(twice.Error().find("given twice"), std::string::npos) << twice.Error();

  // This report fills the place of shard 2 with the same players, so the seed is the only thing
  // that can make the merge fail.
  RunHeading other = Heading(kPlayers);
  other.seed = 10;
  other.shard = Shard{2, 3};
  const std::string otherSeed = (dir.path() / "other.json").string();
  Write(otherSeed, BuildReport(other, {Player(1), Player(4), Player(7)}));
  const auto mixed = MergeReports({files[0], otherSeed, files[2]});
  EXPECT_FALSE(mixed);
  EXPECT_NE(mixed.Error().find("another seed"), std::string::npos) << mixed.Error();
  const auto unreadable = MergeReports({(dir.path() / "none.json").string()});
  EXPECT_NE(unreadable.Error().find("cannot be read"), std::string::npos) << unreadable.Error();

  // The table names every variant and figure.
  const std::string table = ReportTable(whole);
  for (const char* word :
       {"base", "slow", "interstitials per player-day", "revenue per player-day", "difference from"}) {
    EXPECT_NE(table.find(word), std::string::npos) << word;
  }
}

/*
 * Turns the players' raw figures into a report, prints it, and merges the reports of shards. One
 * table of figures drives both the statistics and the printed rows, so an entry added there
 * appears in both. The JSON report is the common form: the table and the file text are made from
 * it, and a merge reads the players back out of it. The merge then builds its report with the same
 * function as a single run, from the raw figures and not from the shards' intervals, which could
 * not be combined exactly.
 */
#include "app/simulate/Report.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/simulate/Statistics.h"
#include "engine/Files.h"
#include "engine/Json.h"

namespace simulate {
namespace {

using engine::Json;

// A figure of a variant: the mean of a per-player value, or a ratio of two
// sums over the players.
struct Figure {
  // The key of the figure in each variant's JSON and in its differences; ReportTable looks the
  // values up by it.
  const char* name;
  const char* label;
  std::function<double(const PlayerFigures&, const PlayerResult&)> value;
  // When set, the figure is the sum of value over the sum of this, not a mean of each player's own
  // ratio. Players with 4 runs in 1 session and 9 runs in 9 sessions give 13 / 10 = 1.3 runs per
  // session, where the mean of their ratios would be 2.5. A player without sessions then needs no
  // division of their own.
  std::function<double(const PlayerFigures&, const PlayerResult&)> per;  // empty for a mean
};

// Built on the first call and kept. The order here is the order of the keys in the report and of
// the rows in the table.
const std::vector<Figure>& Figures() {
  static const std::vector<Figure> figures{
      {"sessions", "sessions per player", [](const PlayerFigures& f, const PlayerResult&) { return f.sessions; }, {}},
      {"minutes_played", "minutes played per player",
       [](const PlayerFigures& f, const PlayerResult&) { return f.gameSeconds / 60.0; }, {}},
      {"runs_per_session", "runs per session", [](const PlayerFigures& f, const PlayerResult&) { return f.runs; },
       [](const PlayerFigures& f, const PlayerResult&) { return f.sessions; }},
      {"mean_highest_level", "mean highest level",
       [](const PlayerFigures& f, const PlayerResult&) { return f.maxLevel; }, {}},
      {"interstitials_per_player_day", "interstitials per player-day",
       [](const PlayerFigures& f, const PlayerResult&) { return f.interstitials; },
       [](const PlayerFigures&, const PlayerResult& p) { return p.days; }},
      {"rewarded_per_player_day", "rewarded videos per player-day",
       [](const PlayerFigures& f, const PlayerResult&) { return f.rewarded; },
       [](const PlayerFigures&, const PlayerResult& p) { return p.days; }},
      {"impressions_per_player_day", "impressions per player-day",
       [](const PlayerFigures& f, const PlayerResult&) { return f.impressions; },
       [](const PlayerFigures&, const PlayerResult& p) { return p.days; }},
      {"revenue_per_player_day", "revenue per player-day (USD)",
       [](const PlayerFigures& f, const PlayerResult&) { return f.revenue; },
       [](const PlayerFigures&, const PlayerResult& p) { return p.days; }},
  };
  return figures;
}

Json IntervalJson(const Interval& interval) {
  return Json{{"mean", interval.mean}, {"low", interval.low}, {"high", interval.high}};
}

// One value per player, in the order of the players. Columns of two variants therefore match
// position by position, which the paired differences rely on. Every player must have an entry for
// the variant, as the index is not checked.
std::vector<double> Column(const std::vector<PlayerResult>& players, size_t variant,
                           const std::function<double(const PlayerFigures&, const PlayerResult&)>& of) {
  std::vector<double> column;
  column.reserve(players.size());
  for (const PlayerResult& p : players) column.push_back(of(p.byVariant[variant], p));
  return column;
}

Json PlayerJson(const PlayerResult& p) {
  Json figures = Json::array();
  for (const PlayerFigures& f : p.byVariant) {
    // The eight figures are stored by position, without names. The order must stay the same in
    // PlayerFromJson and in the "figure_columns" list of BuildReport.
    figures.push_back(Json::array({f.sessions, f.runs, f.gameSeconds, f.maxLevel, f.interstitials, f.rewarded,
                                   f.impressions, f.revenue}));
  }
  return Json{{"player", p.index},
              {"skill", static_cast<double>(p.skill)},
              {"personalized", p.personalized},
              {"eu", p.eu},
              {"days", p.days},
              {"first_session_seed", p.firstSessionSeed},
              {"figures", std::move(figures)}};
}

// Gives nothing for an entry of the wrong shape. Missing keys and wrong types throw inside the
// JSON library and are caught here, so the caller handles one kind of failure and can quote the
// entry.
std::optional<PlayerResult> PlayerFromJson(const Json& j, size_t variants) {
  try {
    PlayerResult p;
    p.index = j.at("player").get<int>();
    p.skill = static_cast<float>(j.at("skill").get<double>());
    p.personalized = j.at("personalized").get<bool>();
    p.eu = j.at("eu").get<bool>();
    p.days = j.at("days").get<int>();
    p.firstSessionSeed = j.at("first_session_seed").get<std::uint32_t>();
    const Json& figures = j.at("figures");
    // Column later indexes these by variant, so a player with fewer or more entries than the run
    // has variants cannot be taken.
    if (!figures.is_array() || figures.size() != variants) return std::nullopt;
    for (const Json& f : figures) {
      if (!f.is_array() || f.size() != 8) return std::nullopt;
      p.byVariant.push_back({f[0].get<int>(), f[1].get<int>(), f[2].get<double>(), f[3].get<int>(), f[4].get<int>(),
                             f[5].get<int>(), f[6].get<int>(), f[7].get<double>()});
    }
    return p;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::string Cell(const Json& interval) {
  char text[96];
  // Four significant digits: 0.123456 prints as 0.1235 and 12345.6 as 1.235e+04.
  std::snprintf(text, sizeof text, "%.4g [%.4g, %.4g]", interval["mean"].get<double>(), interval["low"].get<double>(),
                interval["high"].get<double>());
  return text;
}

}  // namespace

// Writes the players in the order given and does not sort them, so the caller must pass them
// sorted by index.
Json BuildReport(const RunHeading& heading, const std::vector<PlayerResult>& players) {
  Json report;
  report["seed"] = heading.seed;
  report["population"] = PopulationJson(heading.population);
  // A whole run has no "shard" key; MergeReports reads its absence as 1/1.
  if (heading.shard) {
    report["shard"] = std::to_string(heading.shard->index) + "/" + std::to_string(heading.shard->count);
  }
  // The largest population, 10,000,000 players over 365 days, makes 3.65 billion player-days, more
  // than a 32-bit int holds.
  long long playerDays = 0;
  for (const PlayerResult& p : players) playerDays += p.days;
  report["player_days"] = playerDays;
  Json variants = Json::array();
  for (size_t v = 0; v < heading.variants.size(); ++v) {
    Json entry{{"name", heading.variants[v].name},
               {"settings", heading.variants[v].settings},
               {"players", players.size()}};
    Json difference = Json::object();
    for (const Figure& figure : Figures()) {
      const auto ys = Column(players, v, figure.value);
      if (figure.per) {
        const auto xs = Column(players, v, figure.per);
        entry[figure.name] = IntervalJson(RatioOf(ys, xs));
        // Variant 0 is the baseline and gets no differences. The others are compared with it
        // player by player, on columns built from the same list.
        if (v > 0) {
          difference[figure.name] = IntervalJson(
              PairedRatioDifference(ys, xs, Column(players, 0, figure.value), Column(players, 0, figure.per)));
        }
      } else {
        entry[figure.name] = IntervalJson(MeanOf(ys));
        if (v > 0) difference[figure.name] = IntervalJson(PairedMeanDifference(ys, Column(players, 0, figure.value)));
      }
    }
    if (v > 0) entry["difference_from_baseline"] = std::move(difference);
    variants.push_back(std::move(entry));
  }
  report["variants"] = std::move(variants);
  report["figure_columns"] = Json::array(
      {"sessions", "runs", "game_seconds", "max_level", "interstitials", "rewarded", "impressions", "revenue"});
  Json list = Json::array();
  for (const PlayerResult& p : players) list.push_back(PlayerJson(p));
  report["players"] = std::move(list);
  return report;
}

// Needs a report shaped as BuildReport makes it: the keys are looked up without a check that they
// exist.
std::string ReportTable(const Json& report) {
  const Json& variants = report["variants"];
  constexpr int kLabel = 32;
  constexpr int kCell = 34;
  std::ostringstream out;
  // Pads each text on the right to its column width. A longer text is not cut at that width but
  // pushes the rest of the row along, up to the buffer's 63 characters for a label and 127 for a
  // cell.
  auto row = [&](const std::string& label, const std::vector<std::string>& cells) {
    char head[64];
    std::snprintf(head, sizeof head, "%-*s", kLabel, label.c_str());
    out << head;
    for (const std::string& cell : cells) {
      char text[128];
      std::snprintf(text, sizeof text, "%-*s", kCell, cell.c_str());
      out << text;
    }
    out << '\n';
  };
  std::vector<std::string> names;
  std::vector<std::string> players;
  for (const Json& v : variants) {
    names.push_back(v["name"].get<std::string>());
    players.push_back(std::to_string(v["players"].get<long long>()));
  }
  row("figure (mean [95 % interval])", names);
  row("players", players);
  for (const Figure& figure : Figures()) {
    std::vector<std::string> cells;
    for (const Json& v : variants) cells.push_back(Cell(v[figure.name]));
    row(figure.label, cells);
  }
  if (variants.size() > 1) {
    out << "\ndifference from " << names[0] << " (same players, same seeds)\n";
    // Drops the baseline's name, so the headings line up with the cells below, which also start at
    // variant 1.
    std::vector<std::string> others(names.begin() + 1, names.end());
    row("figure", others);
    for (const Figure& figure : Figures()) {
      std::vector<std::string> cells;
      for (size_t v = 1; v < variants.size(); ++v) {
        cells.push_back(Cell(variants[v]["difference_from_baseline"][figure.name]));
      }
      row(figure.label, cells);
    }
  }
  return out.str();
}

std::string ReportText(const Json& report) {
  // The heading is copied to be indented; the players, most of the report, are not.
  Json head = Json::object();
  for (auto it = report.begin(); it != report.end(); ++it) {
    if (it.key() != "players") head[it.key()] = it.value();
  }
  std::string text = engine::ToJsonText(head, 1);
  // Reopens the object so that the players can be added as its last key. The comma that follows
  // needs a key before it, which holds for BuildReport's reports, as they always have a seed.
  text.resize(text.size() - 2);  // the closing "\n}"
  text += ",\n \"players\": [";
  const auto players = report.find("players");
  const std::size_t count = players == report.end() ? 0 : players->size();
  // The line break comes before each player and the comma only from the second on, so no comma
  // trails the last one. With no players the list closes on the same line as "[]".
  for (std::size_t i = 0; i < count; ++i) text += (i ? ",\n  " : "\n  ") + engine::ToJsonText((*players)[i]);
  text += count == 0 ? "]\n}\n" : "\n ]\n}\n";
  return text;
}

// The first file sets the seed, population, variants and shard count that the others must match.
// Every file adds its players to one map, and only after the last file is it checked that no shard
// or player is absent.
engine::Result<nlohmann::ordered_json> MergeReports(const std::vector<std::string>& paths) {
  if (paths.empty()) return engine::Failure("merge needs the shards' report files");
  std::optional<RunHeading> heading;
  Json firstPopulation;
  std::set<int> shardsSeen;
  std::map<int, PlayerResult> players;
  for (const std::string& path : paths) {
    // A report holds every player's figures: a few hundred bytes a player.
    const engine::FileText read = engine::ReadWholeFile(path, kMostReportBytes);
    if (!read) return engine::Failure(path + ": cannot be read (" + read.Error() + ")");
    const Json report = engine::ParseJson<Json>(*read);
    if (report.is_discarded() || !report.is_object()) return engine::Failure(path + ": not a JSON report");
    try {
      const std::string shardText = report.value("shard", std::string("1/1"));
      Shard shard;
      // With the index at least 1 and not above the count, the count is at least 1 too, so the
      // modulo on player indexes below never divides by zero.
      if (std::sscanf(shardText.c_str(), "%d/%d", &shard.index, &shard.count) != 2 || shard.index < 1 ||
          shard.index > shard.count) {
        return engine::Failure(path + ": shard '" + shardText + "' is not K/N");
      }
      RunHeading mine;
      mine.seed = report.at("seed").get<std::uint64_t>();
      const auto population = ParsePopulation(engine::ToJsonText(report.at("population")), path + ": population");
      if (!population) return engine::Failure(population.Error());
      mine.population = *population;
      for (const Json& v : report.at("variants")) {
        mine.variants.push_back({v.at("name").get<std::string>(), v.at("settings").get<std::string>()});
      }
      // Set even for a report without a shard, so the count can be read from the heading without a
      // further test.
      mine.shard = shard;
      if (!heading) {
        heading = mine;
        firstPopulation = report.at("population");
      } else {
        if (mine.seed != heading->seed) return engine::Failure(path + ": another seed than " + paths[0]);
        // Population has no comparison of its own, so the JSON values are compared.
        if (report.at("population") != firstPopulation) {
          return engine::Failure(path + ": another population than " + paths[0]);
        }
        // The order of the variants counts too, because each player's figures are matched to
        // variants by position. Sizes are compared first, so the loop stays inside both lists.
        bool same = mine.variants.size() == heading->variants.size();
        for (size_t i = 0; same && i < mine.variants.size(); ++i) {
          same = mine.variants[i].name == heading->variants[i].name &&
                 mine.variants[i].settings == heading->variants[i].settings;
        }
        if (!same) return engine::Failure(path + ": other variants than " + paths[0]);
        if (shard.count != heading->shard->count) {
          return engine::Failure(path + ": a shard of " + std::to_string(shard.count) + ", not of " +
                                 std::to_string(heading->shard->count));
        }
      }
      if (!shardsSeen.insert(shard.index).second) {
        return engine::Failure(path + ": shard " + shardText + " given twice");
      }
      for (const Json& p : report.at("players")) {
        auto player = PlayerFromJson(p, mine.variants.size());
        // Shard K of N holds the players whose index modulo N is K - 1: of 4 shards, player 6
        // belongs to shard 3, as 6 % 4 = 2. An index can thus come from one shard only, and files
        // cannot overwrite each other's players.
        if (!player || player->index < 0 || player->index >= mine.population.players ||
            player->index % shard.count != shard.index - 1) {
          return engine::Failure(path + ": a player entry that does not fit the run: " +
                                 engine::ToJsonText(p).substr(0, 80));
        }
        players[player->index] = std::move(*player);
      }
    } catch (const nlohmann::json::exception& e) {
      // Reached when a key read with at() is missing or a value has the wrong type.
      return engine::Failure(path + ": not a report of cubeflow simulate (" + e.what() + ")");
    }
  }
  // The heading is set here, since an empty list of paths was refused at the start.
  const int count = heading->shard->count;
  for (int k = 1; k <= count; ++k) {
    if (!shardsSeen.count(k)) {
      return engine::Failure("shard " + std::to_string(k) + "/" + std::to_string(count) + " is missing");
    }
  }
  // The map holds each index once and all are within the population, so an equal count means that
  // every player is there.
  if (static_cast<int>(players.size()) != heading->population.players) {
    return engine::Failure("the shards hold " + std::to_string(players.size()) + " of the run's " +
                           std::to_string(heading->population.players) + " players");
  }
  // Without its shard the heading is that of a whole run, and the report gets no "shard" key.
  heading->shard.reset();
  std::vector<PlayerResult> list;
  list.reserve(players.size());
  // The map runs in ascending index, which gives BuildReport the sorted list it needs whatever the
  // order of the files.
  for (auto& [index, player] : players) list.push_back(std::move(player));
  return BuildReport(*heading, list);
}

}  // namespace simulate


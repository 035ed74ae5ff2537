// cubeflow simulate through the binary: bad input, the same report whatever
// the job count and from merged shards, pacing and demand variants, and a
// simulated player's session played exactly as a headless run plays it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "support/Cubeflow.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using engine::Json;

namespace {

// The exit code and both output streams of one command, kept apart so that a test can require an
// empty standard output while it reads the error text.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// GoogleTest builds a fresh fixture for each test, so the folder, and every file made in it under
// a fixed name, belongs to one test alone.
class SimulateCli : public ::testing::Test {
 protected:
  TempDir dir{"cubeflow-simulate-cli"};

  // environment: what the shell runs before the command, as "TMPDIR=/x" or "ulimit -f 16;".
  Outcome Cubeflow(const std::vector<std::string>& args, const std::string& environment = "") {
    // The environment text goes in front unquoted so that the shell acts on it: "TMPDIR=/x" holds
    // for this one command, "ulimit -f 16;" changes the shell that then starts it. A caller must
    // therefore quote values inside it, as the TMPDIR tests do.
    std::string command = environment.empty() ? CubeflowCommand() : environment + " " + CubeflowCommand();
    for (const std::string& arg : args) command += " " + ShellQuoted(arg);
    // RunShell hands back only the code and standard output, so the errors go through a file. The
    // next call truncates that file, which is why its text is read into the Outcome before
    // returning.
    const fs::path err = dir.path() / "stderr.txt";
    command += " 2>" + ShellQuoted(err.string());
    ShellRun shell = RunShell(command);
    return {shell.code, std::move(shell.out), ReadFile(err)};
  }

  std::string File(const std::string& name, const std::string& text) {
    const fs::path path = dir.path() / name;
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // command is given the path.
    std::ofstream(path) << text;
    return path.string();
  }

  // A few quick players: one day, one or two short sessions.
  std::string SmallPopulation() {
    // Other expectations rest on the 12 players: with two variants they make 24 jobs, and split
    // over three shards they make 4 players a shard.
    return File("small.json", R"({"players": 12, "days": 2, "sessions_per_day": [1, 2], "runs_per_session": [1, 2],
      "daily_churn": 0.3, "skill": {"alpha": 8, "beta": 2}, "rewarded_share": 0.5, "rewarded_at_seconds": [10, 40]})");
  }
};

TEST_F(SimulateCli, BadInputIsNamedExitsTwoAndRunsNothing) {
  const std::string badShare = File("share.json", R"({"eu_share": 1.2})");
  const std::string unknownField = File("field.json", R"({"players": 3, "churn": 0.1})");
  const std::string out = (dir.path() / "out.json").string();
  // Each case is added to an otherwise valid command line, and `named` is the piece of the error
  // text that must point at the culprit.
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"--variant", "x:InterstitialDelay=90"}, "unknown setting 'InterstitialDelay'"},
      {{"--variant", "x:InterstitialDelayTime=-1"}, "InterstitialDelayTime"},
      {{"--variant", "x:InterstitialMinimalDelay=99999999"}, "InterstitialMinimalDelay"},
      {{"--variant", "x:demand=" + (dir.path() / "none.json").string()}, "none.json"},
      {{"--variant", "a", "--variant", "a:InterstitialDelayTime=90"}, "variant a is given twice"},
      {{"--population", badShare}, "eu_share"},
      {{"--population", unknownField}, "churn is not a population field"},
      {{"--population", (dir.path() / "missing.json").string()}, "cannot be read"},
      {{"--shard", "3/2"}, "--shard"},
      {{"--shard", "0/2"}, "--shard"},
      {{"--players", "-4"}, "--players"},
      {{"--players", "0"}, "--players"},
      {{"--days", "1000"}, "--days"},
      {{"--jobs", "0"}, "--jobs"},
      {{"--chart", (dir.path() / "chart.gif").string()}, ".svg or .png"},
      {{"--frobnicate"}, "unknown argument --frobnicate"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"simulate", "--players", "2", "--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = Cubeflow(args);
    EXPECT_EQ(run.code, 2) << c.named << "\n" << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.named;
    // All cases share this path, so a report written by one case would also fail the ones after
    // it.
    EXPECT_FALSE(fs::exists(out)) << c.named << ": something ran";
  }
  // A shard file that cannot be read is a failure of the work, with code 1, unlike the usage
  // errors above with code 2.
  const Outcome merge = Cubeflow({"simulate", "merge", (dir.path() / "none.json").string()});
  EXPECT_EQ(merge.code, 1);
  EXPECT_NE(merge.err.find("cannot be read"), std::string::npos) << merge.err;
}

// The folder the players' data would go in is named, not a name made in it.
TEST_F(SimulateCli, AScratchFolderThatCannotBeMadeIsNamed) {
  const fs::path missing = dir.path() / "no such folder";
  const std::string out = (dir.path() / "out.json").string();
  // The path holds spaces and the environment text is passed on raw, so it is quoted here.
  const Outcome run = Cubeflow({"simulate", "--players", "2", "--out", out}, "TMPDIR=" + ShellQuoted(missing.string()));
  EXPECT_EQ(run.code, 1) << run.err;
  // The searched text stops after the colon: the reason that follows it is left open.
  EXPECT_NE(run.err.find("cannot make a scratch folder in " + missing.string() + " ($TMPDIR): "), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(out));
}

// A run killed outright (SIGKILL, the out-of-memory killer) cannot remove its
// players' data: the next run does, and leaves a folder whose lock a live
// process holds, and one without a lock file, as they are.
TEST_F(SimulateCli, TheFolderOfAKilledRunGoesAtTheNextRun) {
  // A scratch folder of its own keeps the listings below free of folders from other runs on the
  // machine.
  const fs::path scratch = dir.path() / "scratch";
  fs::create_directory(scratch);
  const std::string tmpdir = "TMPDIR=" + ShellQuoted(scratch.string());
  // The script below polls for a player's folder, 400 times 0.05 s or about 20 seconds at most. It
  // reads the worker ids from /proc before the kill, since orphaned workers are no longer listed
  // under the dead parent. It then waits up to about 5 seconds for the workers to end, so that
  // none still writes when the folder is listed.
  const std::string out = (dir.path() / "out.json").string();
  // The run is killed, then its workers, once a player's data is on disk.
  const ShellRun killed = RunShell(
      tmpdir + " " + CubeflowCommand() + " simulate --players 2000 --jobs 2 --out " + ShellQuoted(out) +
      " 2>/dev/null & run=$!; for i in $(seq 400); do ls " + ShellQuoted(scratch.string()) +
      "/cubeflow-simulate-*/player-* >/dev/null 2>&1 && break; sleep 0.05; done; "
      "workers=$(cat /proc/$run/task/*/children); kill -KILL $run $workers; wait $run; "
      "for i in $(seq 100); do kill -0 $workers 2>/dev/null || break; sleep 0.05; done; "
      "ls " + ShellQuoted(scratch.string()));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; an
  // empty listing fails it too.
  ASSERT_EQ(killed.out.rfind("cubeflow-simulate-", 0), 0u) << "the killed run left no folder: " << killed.out;
  const fs::path left = scratch / killed.out.substr(0, killed.out.find('\n'));
  ASSERT_TRUE(fs::exists(left));

  // Both folders carry the prefix of a real run's folder and hold a player's data; they differ
  // only in the lock file.
  const fs::path inUse = scratch / "cubeflow-simulate-inUse1";
  const fs::path noLock = scratch / "cubeflow-simulate-noLock";
  fs::create_directories(inUse / "player-0-variant-0");
  fs::create_directories(noLock / "player-0-variant-0");
  // A flock lock belongs to the open file description. O_CLOEXEC keeps the descriptor out of the
  // commands started below, so the lock is held by this process alone and ends with its close.
  const int lock = ::open((inUse / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  // The lock has to be held for the whole of this run; closing it earlier would make the folder
  // look abandoned.
  const Outcome run = Cubeflow({"simulate", "--players", "2", "--out", out}, tmpdir);
  ::close(lock);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(left));
  // The inner folder is checked, as a cleanup that only emptied the outer one would otherwise go
  // unnoticed.
  EXPECT_TRUE(fs::exists(inUse / "player-0-variant-0"));
  EXPECT_TRUE(fs::exists(noLock / "player-0-variant-0"));
  // Directory order is unspecified, hence the sort. The exact list also shows that the finished
  // run removed its own folder.
  std::vector<std::string> remaining;
  for (const auto& entry : fs::directory_iterator(scratch)) remaining.push_back(entry.path().filename().string());
  std::sort(remaining.begin(), remaining.end());
  EXPECT_EQ(remaining, (std::vector<std::string>{"cubeflow-simulate-inUse1", "cubeflow-simulate-noLock"}));
}

// A player whose data cannot be kept (here: a file size limit, as a full
// scratch disk) would play as a new player every session: the run stops with
// the line that says so instead of reporting such figures.
TEST_F(SimulateCli, APlayerWhoseDataCannotBeKeptStopsTheRun) {
  const std::string out = (dir.path() / "out.json").string();
  const Outcome run =
      Cubeflow({"simulate", "--players", "2", "--days", "1", "--jobs", "1", "--out", out}, "ulimit -f 16;");
  EXPECT_EQ(run.code, 1) << run.err;
  // The text begins at the comma because the player named before it is not fixed by the test.
  EXPECT_NE(run.err.find(", variant baseline: KeyValueStore: cannot open "), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(SimulateCli, TheSameReportWhateverTheJobsAndFromMergedShards) {
  const std::string population = SmallPopulation();
  // Every run below shares this seed, population and pair of variants; reports can be compared
  // only when all three agree.
  const std::vector<std::string> common{"simulate", "--population", population, "--seed", "11", "--variant",
                                        "shipped", "--variant", "slow:InterstitialDelayTime=120"};
  // Takes a copy of the common arguments each time, so one run's extras do not leak into the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::string one = (dir.path() / "one.json").string();
  const std::string many = (dir.path() / "many.json").string();
  const Outcome single = Cubeflow(with({"--jobs", "1", "--out", one}));
  ASSERT_EQ(single.code, 0) << single.err;
  // More workers asked for than the 24 jobs to play: one starts for each job.
  const Outcome spread = Cubeflow(with({"--jobs", "40", "--out", many}));
  ASSERT_EQ(spread.code, 0) << spread.err;
  // The files are compared byte for byte, so nothing that depends on the worker count or on timing
  // may enter the report.
  EXPECT_EQ(ReadFile(one), ReadFile(many));
  // The table, the progress bar and the worker processes that played.
  EXPECT_NE(single.out.find("interstitials per player-day"), std::string::npos) << single.out;
  // 12 players times 2 variants gives 24.
  EXPECT_NE(single.err.find("24/24 players x variants"), std::string::npos) << single.err;
  // Into a file the progress is lines, not a bar drawn again in place.
  EXPECT_EQ(single.err.find('\r'), std::string::npos) << single.err;
  EXPECT_NE(single.err.find(" on 1 job: "), std::string::npos) << single.err;
  EXPECT_NE(spread.err.find(" on 24 jobs: "), std::string::npos) << spread.err;

  std::vector<std::string> shards;
  // Shards count from 1, as "0/2" is refused. Each holds 12 / 3 = 4 players.
  for (int k = 1; k <= 3; ++k) {
    shards.push_back((dir.path() / ("shard-" + std::to_string(k) + ".json")).string());
    const Outcome shard = Cubeflow(with({"--jobs", "2", "--shard", std::to_string(k) + "/3", "--out", shards.back()}));
    ASSERT_EQ(shard.code, 0) << shard.err;
    EXPECT_EQ(Json::parse(ReadFile(shards.back()))["players"].size(), 4u);
  }
  // The shards are given as 2, 3, 1 to show that their order does not matter. Without --out the
  // merged report goes to standard output, which must equal the single run's file.
  const Outcome merged = Cubeflow({"simulate", "merge", shards[1], shards[2], shards[0]});
  ASSERT_EQ(merged.code, 0) << merged.err;
  EXPECT_EQ(merged.out, ReadFile(one));
  const Json report = Json::parse(ReadFile(one));
  ASSERT_EQ(report["variants"].size(), 2u);
  EXPECT_EQ(report["variants"][0]["name"], "shipped");
  EXPECT_EQ(report["variants"][1]["players"], 12);
  for (const char* figure : {"sessions", "minutes_played", "runs_per_session", "mean_highest_level",
                             "interstitials_per_player_day", "rewarded_per_player_day", "revenue_per_player_day"}) {
    const Json& f = report["variants"][0][figure];
    // Equality is allowed, since a figure that is the same for all players has no spread.
    EXPECT_LE(f["low"].get<double>(), f["mean"].get<double>()) << figure;
    EXPECT_GE(f["high"].get<double>(), f["mean"].get<double>()) << figure;
  }
}

TEST_F(SimulateCli, LongerPacingShowsFewerInterstitialsAndDemandWithoutFillEarnsNothing) {
  // Equal bounds fix one session of six runs for each player, long enough for several
  // interstitials to come due.
  const std::string population =
      File("long.json", R"({"players": 10, "days": 1, "sessions_per_day": [1, 1], "runs_per_session": [6, 6],
        "skill": {"alpha": 3, "beta": 3}, "rewarded_share": 1, "rewarded_at_seconds": [10, 60]})");
  // A file name need not be UTF-8; the report shows such a byte as U+FFFD.
  const std::string noFill = File("nofill-\xff.json", R"({"units": {}})");
  const std::string out = (dir.path() / "out.json").string();
  const Outcome run = Cubeflow({"simulate", "--population", population, "--variant", "shipped", "--variant",
                            "slow:InterstitialDelayTime=150", "--variant", "dry:demand=" + noFill, "--out", out});
  ASSERT_EQ(run.code, 0) << run.err;
  const Json report = Json::parse(ReadFile(out));
  // Variants stand in the report in command line order, so the indices follow the arguments above.
  const Json& shipped = report["variants"][0];
  const Json& slow = report["variants"][1];
  const Json& dry = report["variants"][2];
  // More than one interstitial a day leaves room for the slower pacing to show fewer.
  EXPECT_GT(shipped["interstitials_per_player_day"]["mean"].get<double>(), 1.0);
  EXPECT_LT(slow["interstitials_per_player_day"]["mean"].get<double>(),
            shipped["interstitials_per_player_day"]["mean"].get<double>());
  // The same players played the same games: only the ads differ.
  EXPECT_EQ(slow["minutes_played"], shipped["minutes_played"]);
  // The upper end of the difference is below zero, so the whole interval is: a stronger claim than
  // comparing the two means.
  EXPECT_LT(slow["difference_from_baseline"]["interstitials_per_player_day"]["high"].get<double>(), 0.0);
  // Without this, the zero revenue expected of the dry variant would prove nothing.
  EXPECT_GT(shipped["revenue_per_player_day"]["mean"].get<double>(), 0.0);
  EXPECT_EQ(dry["revenue_per_player_day"]["mean"].get<double>(), 0.0);
  EXPECT_EQ(dry["interstitials_per_player_day"]["mean"].get<double>(), 0.0);
  EXPECT_EQ(dry["rewarded_per_player_day"]["mean"].get<double>(), 0.0);
  // The three bytes EF BF BD are U+FFFD in UTF-8, standing where the file name had 0xFF.
  EXPECT_NE(dry["settings"].get<std::string>().find("nofill-\xEF\xBF\xBD.json"), std::string::npos) << dry["settings"];
}

TEST_F(SimulateCli, APlayersSessionIsTheHeadlessRunOfItsSettings) {
  // Equal bounds and shares of 0 or 1 leave no chance in the number of runs, the consent answer or
  // rewarded ads, so the headless command below can state them outright.
  const std::string population =
      File("three.json", R"({"players": 3, "days": 1, "sessions_per_day": [1, 1], "runs_per_session": [5, 5],
        "personalized_share": 1, "eu_share": 0, "rewarded_share": 0, "skill": {"alpha": 4, "beta": 2}})");
  const std::string out = (dir.path() / "out.json").string();
  // One worker: the last player's session comes after two others in its process.
  const Outcome run = Cubeflow({"simulate", "--population", population, "--seed", "5", "--jobs", "1", "--variant",
                                "quick:InterstitialMinimalDelay=20,InterstitialDelayTime=40", "--out", out});
  ASSERT_EQ(run.code, 0) << run.err;
  // This must be a copy: the parsed report is a temporary, and a reference into it would dangle
  // after this line.
  const Json player = Json::parse(ReadFile(out))["players"][2];
  // sessions, runs, game_seconds, max_level, interstitials, rewarded, impressions, revenue
  const Json figures = player["figures"][0];

  const fs::path trace = dir.path() / "trace.jsonl";
  char chance[32];
  // Nine significant digits are enough to give back the same float, and the longest such text fits
  // the 32 characters.
  std::snprintf(chance, sizeof chance, "%.9g", player["skill"].get<double>());
  // The player's recorded skill and first session seed, with the same settings and an unused data
  // folder, replay the session from a new player's start.
  const Outcome headless = Cubeflow({"--headless", "--autoplay", std::string("random:") + chance, "--seed",
                                 std::to_string(player["first_session_seed"].get<std::uint32_t>()), "--runs", "5",
                                 "--consent", R"({"showPersonalized":"1","isEuUser":"0"})", "--settings",
                                 "InterstitialMinimalDelay=20,InterstitialDelayTime=40", "--data-dir",
                                 (dir.path() / "data").string(), "--trace", trace.string()});
  ASSERT_EQ(headless.code, 0) << headless.err;
  int interstitials = 0;
  int impressions = 0;
  std::ifstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const Json event = Json::parse(line);
    // `shown` is looked up only once the event is known to be an interstitial: reading an absent
    // key with [] on a const nlohmann object is undefined.
    if (event["ev"] == "interstitial" && event["shown"] == true) ++interstitials;
    if (event["ev"] == "impression") ++impressions;
  }
  // The summary is the last object printed. Searching for the last brace works only while that
  // object is flat; a nested one would be cut in the middle.
  const Json summary = Json::parse(headless.out.substr(headless.out.rfind('{')));
  // Guards the comparison below against passing with nothing shown on either side.
  EXPECT_GT(interstitials, 1);
  EXPECT_EQ(figures[4].get<int>(), interstitials);
  EXPECT_EQ(figures[6].get<int>(), impressions);
  EXPECT_EQ(figures[1], summary["runs"]);
  EXPECT_EQ(figures[3], summary["max_level"]);
}

TEST_F(SimulateCli, TheChartIsDrawnAsSvgAndPng) {
  const std::string population = File("tiny.json", R"({"players": 3, "days": 1, "sessions_per_day": [1, 1],
    "runs_per_session": [1, 1]})");
  for (const char* name : {"chart.svg", "chart.png"}) {
    const fs::path chart = dir.path() / name;
    const Outcome run = Cubeflow({"simulate", "--population", population, "--variant", "a", "--variant",
                              "b:InterstitialDelayTime=90", "--chart", chart.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string drawn = ReadFile(chart);
    if (chart.extension() == ".svg") {
      EXPECT_NE(drawn.find("<svg"), std::string::npos);
    } else {
      // A PNG file starts with the byte 0x89, so its letters begin at index 1.
      EXPECT_EQ(drawn.substr(1, 3), "PNG");
    }
    // This is where the report is kept while the chart is drawn; a successful drawing must leave
    // none behind.
    EXPECT_FALSE(fs::exists(chart.string() + ".json.tmp"));
  }
}

// A chart that cannot be drawn is found out before the play; one whose
// drawing fails after it leaves the played report where it says.
TEST_F(SimulateCli, AChartThatCannotBeDrawnLosesNoPlay) {
  const std::string population = File("tiny.json", R"({"players": 2, "days": 1, "sessions_per_day": [1, 1],
    "runs_per_session": [1, 1]})");
  const fs::path resources = dir.path() / "resources";
  // The loop overwrites the chart script, so it works on a copy and leaves the source tree alone.
  fs::copy(fs::path(CUBEFLOW_SOURCE_DIR) / "resources", resources, fs::copy_options::recursive);
  const fs::path chart = dir.path() / "chart.svg";
  const struct {
    const char* script;
    const char* said;
    bool played;
    const char* before;  // the chart there before the run, or none
  } cases[] = {
      {"import sys\nsys.exit(3)\n", "cannot draw --chart", false, nullptr},
      {"import sys\nsys.exit(0 if sys.argv[1:] == ['--check'] else 3)\n", "the report is in", true, nullptr},
      // A script that fails half-way through its file (a full disk).
      {"import sys\nif sys.argv[1:] == ['--check']: sys.exit(0)\nopen(sys.argv[2], 'w').write('<svg')\nsys.exit(3)\n",
       "the report is in", true, "the chart of the run before"},
  };
  for (const auto& c : cases) {
    std::ofstream(resources / "simulate-chart.py") << c.script;
    if (c.before) std::ofstream(chart) << c.before;
    const Outcome run = Cubeflow({"simulate", "--population", population, "--resources", resources.string(),
                                  "--chart", chart.string()});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // Comparing two truth values tests both ways: the line must appear after a play and be absent
    // without one.
    EXPECT_EQ(run.err.find("player-hours") != std::string::npos, c.played) << run.err;
    const fs::path kept = chart.string() + ".json.tmp";
    EXPECT_EQ(fs::exists(kept), c.played);
    if (c.played) {
      EXPECT_NE(run.err.find(kept.string()), std::string::npos) << run.err;
      EXPECT_EQ(Json::parse(ReadFile(kept))["variants"].size(), 1u);
    }
    if (c.before) {
      // The third script has written "<svg" to the path it was given, so an unchanged chart shows
      // that drawing goes to another file first.
      EXPECT_EQ(ReadFile(chart), c.before);
      // Removed so that the check below, and any later case, starts without a chart.
      fs::remove(chart);
    }
    EXPECT_FALSE(fs::exists(chart));
    // For the case that played nothing there is no such file, and fs::remove then just returns
    // false.
    fs::remove(kept);
  }
  // Nothing half-drawn is left beside the chart.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // The iterator skips "." and "..", so a leading dot here means a hidden temporary file.
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

}  // namespace

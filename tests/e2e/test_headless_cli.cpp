/*
 * Drives the built command from outside and judges it by its exit code, the JSON summary on the
 * last line of its output, its error text and its JSON-lines trace. Tests that can wait for the
 * run to end go through RunCubeflow, while the two signal tests fork by hand because they need the
 * process id while the game is still playing. The fixture gives each test a fresh temporary
 * directory, so data left by one run is seen by later runs of the same test but not by other
 * tests. Exit codes checked here are 0 for a run that played, 1 for an unwritable trace, 2 for bad
 * usage and 128 plus the number for a stop signal.
 */
#include <algorithm>
// The cubeflow command line: headless runs, their summary and trace, bad
// flags and an unusable data directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/Cubeflow.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Runs the binary with args; stderr goes to errFile.
ShellRun RunCubeflow(const std::string& args, const fs::path& errFile) {
  // The shell's redirection truncates errFile on every call, so a loop that reuses one path reads
  // the errors of its latest run alone.
  return RunShell(CubeflowCommand() + " " + args + " 2>" + errFile.string());
}

// Trailing newlines are skipped first, then the text after the newline before them is taken: for
// "a\nb\n" end is 2, the newline is found at 1, and substr(2, 1) gives "b". Text without an inner
// newline is returned from its start. Empty or all-newline text gives "", which makes the
// json::parse of a caller throw and so fails the test.
std::string LastLine(const std::string& text) {
  auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

class HeadlessCli : public ::testing::Test {
 protected:
  // Must stay declared before dir, since members are initialised in declaration order and dir
  // reads its path.
  TempDir temp{"cubeflow-cli"};
  const fs::path dir = temp.path();
};

}  // namespace

TEST_F(HeadlessCli, MissingEveryFigurePlaysTheRunsAskedForAndTracesThem) {
  const auto trace = dir / "run.jsonl";
  const auto r = RunCubeflow("--headless --autoplay miss --runs 2 --seed 5 --data-dir " + (dir / "data").string() +
                         " --trace " + trace.string(),
                     dir / "err.txt");
  ASSERT_EQ(r.code, 0) << ReadFile(dir / "err.txt");
  const auto summary = nlohmann::json::parse(LastLine(r.out));
  EXPECT_EQ(summary["runs"], 2);
  // Six misses over two runs with no match: three to a run on average, and the level never leaves
  // 1.
  EXPECT_EQ(summary["misses"], 6);
  EXPECT_EQ(summary["matches"], 0);
  EXPECT_EQ(summary["max_level"], 1);
  EXPECT_NE(r.out.find("run 2 over"), std::string::npos);

  std::ifstream in(trace);
  std::string line;
  std::vector<nlohmann::json> events;
  while (std::getline(in, line)) events.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(events.empty());
  // The SDK's start-up runs while scene 0 loads; the first scene traced is 0.
  const auto firstScene = std::find_if(events.begin(), events.end(), [](const auto& e) { return e["ev"] == "scene"; });
  // Stops here when no scene was traced, as the next line dereferences the iterator.
  ASSERT_NE(firstScene, events.end());
  EXPECT_EQ((*firstScene)["index"], 0);
  int gameOvers = 0, startScreens = 0, interstitials = 0, analytics = 0;
  // Starting from 0 also refuses a negative first time. Equal times pass, since several events can
  // fall in one frame.
  double lastT = 0;
  for (const auto& e : events) {
    ASSERT_TRUE(e.contains("t") && e.contains("ev")) << e.dump();
    EXPECT_GE(e["t"].get<double>(), lastT);
    lastT = e["t"].get<double>();
    const std::string ev = e["ev"];
    gameOvers += ev == "game_over";
    startScreens += ev == "start_screen";
    interstitials += ev == "interstitial";
    analytics += ev == "analytics";
    if (ev == "run_start") {
      EXPECT_TRUE(e.contains("first_session"));
    }
    if (ev == "arrive") {
      EXPECT_FALSE(e["match"].get<bool>());
    }
  }
  EXPECT_EQ(gameOvers, 2);
  EXPECT_EQ(interstitials, startScreens);
  EXPECT_EQ(analytics, 4);  // two StartSession, two GameOver

  // Without consent the product-analytics client is never initialised, so
  // the run's events are not waiting to be sent: the next start drops them.
  const auto q = RunCubeflow("analytics-queue --data-dir " + (dir / "data").string(), dir / "err2.txt");
  // The queue is read from the data directory the run above has just used; with a different one,
  // an empty answer would prove nothing.
  ASSERT_EQ(q.code, 0) << ReadFile(dir / "err2.txt");
  EXPECT_EQ(q.out, "");
}

// A one-frame run ends while the web library is still being loaded on its
// worker; exiting then must neither crash nor hang (it did in about one run
// in fifty when the worker also initialised the library).
TEST_F(HeadlessCli, ARunThatEndsWhileTheWebLibraryLoadsExitsCleanly) {
  // An endpoint (where nothing listens) has the run load the web library.
  const std::string args = "--headless --game-seconds 0.016 --analytics-endpoint http://127.0.0.1:9/ --data-dir " +
                           (dir / "data").string();
  // At a failure rate of one in fifty, 150 runs would all pass by luck about 5% of the time (0.98
  // to the power 150), so fewer runs would weaken the test.
  for (int i = 0; i < 150; ++i) {
    const auto r = RunCubeflow(args, dir / "err.txt");
    ASSERT_EQ(r.code, 0) << "run " << i << ": " << ReadFile(dir / "err.txt");
  }
}

TEST_F(HeadlessCli, PerfectPlayStopsAtTheGameSecondsAsked) {
  const auto r = RunCubeflow("--headless --autoplay perfect --game-seconds 120 --data-dir " + (dir / "data").string(),
                     dir / "err.txt");
  ASSERT_EQ(r.code, 0);
  const auto summary = nlohmann::json::parse(LastLine(r.out));
  // A run is counted when it is lost, so stopping on time in the middle of one leaves 0.
  EXPECT_EQ(summary["runs"], 0);
  EXPECT_EQ(summary["misses"], 0);
  EXPECT_GE(summary["max_level"].get<int>(), 3);
  const double gameSeconds = summary["game_seconds"];
  // The tolerance is just over one frame of 1/60 s (about 0.0167), as game time moves in whole
  // frames.
  EXPECT_NEAR(gameSeconds, 120.0, 0.02);
  EXPECT_TRUE(summary.contains("wall_seconds"));
}

// nan and inf are listed beside plain words because common number parsers accept them, and nan
// slips through range checks written as "below the minimum or above the maximum", both being false
// for it. Other entries cover a flag with no value, a flag given twice, numbers out of range and
// two sources for the same demand.
TEST_F(HeadlessCli, WrongFlagsAndValuesPrintTheUsageWithCodeTwo) {
  for (const char* args : {"--bogus", "--headless --autoplay sometimes", "--headless --autoplay random:1.5",
                           "--headless --autoplay random:nan", "--headless --runs 0", "--headless --game-seconds abc",
                           "--headless --game-seconds inf", "--headless --game-seconds 1e308",
                           "--headless --game-seconds nan", "--headless --seed -1", "--headless --trace",
                           "--screenshot x.png", "--headless --seed 1 --seed 2", "--headless --resources /nonexistent",
                           "--headless --runs 100001", "--headless --settings InterstitialDelay=9",
                           "--headless --settings InterstitialDelayTime=-1",
                           "--headless --settings demand=/nonexistent.json",
                           "--headless --settings demand=resources/AdDemand.json --ad-demand x"}) {
    const auto r = RunCubeflow(args, dir / "err.txt");
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(ReadFile(dir / "err.txt").find("usage: cubeflow"), std::string::npos) << args;
  }
}

// The game's command line and the tools' word a missing folder alike.
TEST_F(HeadlessCli, AFlagWithoutItsFolderReadsTheSameInTheGameAndTheTools) {
  // The flag ends the command line, so nothing follows it to be taken as its folder.
  const struct {
    const char* flag;
    std::vector<std::string> commands;
  } cases[] = {{"--data-dir", {"--headless ", "analytics-queue ", "prefs "}},
               {"--resources", {"--headless ", "analytics-queue ", "rates "}}};
  for (const auto& [flag, commands] : cases) {
    for (const std::string& command : commands) {
      const auto r = RunCubeflow(command + flag, dir / "err.txt");
      EXPECT_EQ(r.code, 2) << command << flag;
      EXPECT_NE(ReadFile(dir / "err.txt").find(std::string(flag) + " needs a folder"), std::string::npos)
          << command << flag << ": " << ReadFile(dir / "err.txt");
    }
  }
}

TEST_F(HeadlessCli, AnUnusableDataDirectoryStillPlays) {
  // A regular file as the parent makes creating the folder fail even for root, which permission
  // bits would not.
  const auto file = dir / "not-a-folder";
  std::ofstream(file) << "x";
  const auto r = RunCubeflow("--headless --autoplay miss --runs 1 --data-dir " + (file / "data").string(), dir / "err.txt");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(nlohmann::json::parse(LastLine(r.out))["runs"], 1);
  EXPECT_NE(ReadFile(dir / "err.txt").find("[error]"), std::string::npos);
}

TEST_F(HeadlessCli, HelpPrintsTheUsageAndSucceeds) {
  for (const char* args : {"--help", "-h", "--headless --help"}) {
    const auto r = RunCubeflow(args, dir / "err.txt");
    EXPECT_EQ(r.code, 0) << args;
    // rfind from position 0 can match only at the start, so the usage must open standard output;
    // for wrong flags it is looked for in the error file instead.
    EXPECT_EQ(r.out.rfind("usage: cubeflow", 0), 0u) << args;
  }
}

TEST_F(HeadlessCli, RunsAskedForOfABotThatNeverLosesEndAtTheirBound) {
  const auto r = RunCubeflow("--headless --autoplay perfect --runs 2 --data-dir " + (dir / "data").string(),
                             dir / "err.txt");
  ASSERT_EQ(r.code, 0) << ReadFile(dir / "err.txt");
  const auto summary = nlohmann::json::parse(LastLine(r.out));
  EXPECT_EQ(summary["runs"], 0);
  EXPECT_EQ(summary["stopped_by"], "runs_bound");
  // Each run asked for allows an hour of game time: 2 x 3600 = 7200 seconds.
  EXPECT_NEAR(summary["game_seconds"].get<double>(), 7200.0, 0.02);
  // K hours, but never past the cap on game time.
  const auto capped = RunCubeflow("--headless --autoplay perfect --runs 300 --data-dir " + (dir / "data").string(),
                                  dir / "err.txt");
  ASSERT_EQ(capped.code, 0) << ReadFile(dir / "err.txt");
  // 300 x 3600 would be 1,080,000 seconds, so the cap of 1,000,000 decides.
  EXPECT_NEAR(nlohmann::json::parse(LastLine(capped.out))["game_seconds"].get<double>(), 1e6, 0.02);

  const auto lost = RunCubeflow("--headless --autoplay miss --runs 1 --data-dir " + (dir / "data").string(),
                                dir / "err.txt");
  // The counterpart of "runs_bound": here the run asked for is really lost, so the reason is
  // "runs".
  EXPECT_EQ(nlohmann::json::parse(LastLine(lost.out))["stopped_by"], "runs");
}

TEST_F(HeadlessCli, ADemandFileThatIsNotARegularFileIsRefusedAtOnce) {
  // Opening a FIFO with no writer blocks, and /dev/zero never reaches an end, so reading either
  // one would hang the run. The refusal costs only the demand file: the game still plays and exits
  // with 0.
  const fs::path fifo = dir / "demand.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& demand : {std::string("/dev/zero"), fifo.string()}) {
    const auto r = RunCubeflow("--headless --autoplay miss --runs 1 --ad-demand " + demand + " --data-dir " +
                                   (dir / "data").string(),
                               dir / "err.txt");
    EXPECT_EQ(r.code, 0) << demand;
    EXPECT_NE(ReadFile(dir / "err.txt").find(demand + " is not a regular file"), std::string::npos)
        << ReadFile(dir / "err.txt");
  }
}

TEST_F(HeadlessCli, AnUnwritableTraceIsReportedBeforeAnythingIsPlayed) {
  const auto r = RunCubeflow("--headless --autoplay miss --runs 1 --trace " + (dir / "missing" / "t.jsonl").string() +
                                 " --data-dir " + (dir / "data").string(),
                             dir / "err.txt");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");  // no progress, no summary
  EXPECT_NE(ReadFile(dir / "err.txt").find("cannot write the trace file"), std::string::npos);
  // The data directory is absent because the trace is tried before it is created.
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(HeadlessCli, StopSignalsEndTheRunAtAFrameBoundary) {
  // The codes follow the shell's convention of 128 plus the signal number: 2 gives 130, 15 gives
  // 143 and 1 gives 129.
  for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    // One trace for each signal: a file left by the previous round would already be large enough
    // to end the wait below before the new run is under way.
    const fs::path trace = dir / ("t" + std::to_string(signal) + ".jsonl");
    const fs::path out = dir / "out.txt";
    const std::string command = CubeflowCommand() + " --headless --autoplay random:0.9 --game-seconds 1000000" +
                                " --trace " + trace.string() + " --data-dir " + (dir / "data").string() + " >" +
                                out.string() + " 2>" + (dir / "err.txt").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // With exec the shell is replaced by the game, so pid is the game's own and the signal
      // reaches it rather than a shell waiting on it.
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit leaves without running the exit handlers or flushing
      // the buffers copied from the test process.
      _exit(127);
    }
    // Wait until the run is well under way, then ask it to stop.
    for (int i = 0; i < 200 && (!fs::exists(trace) || fs::file_size(trace) < 20000); ++i) ::usleep(10000);
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of stopping";
    EXPECT_EQ(WEXITSTATUS(status), code);
    const auto summary = nlohmann::json::parse(LastLine(ReadFile(out)));
    EXPECT_EQ(summary["stopped_by"], "signal");
    EXPECT_LT(summary["game_seconds"].get<double>(), 1000000.0);
    // Every line of the trace is whole.
    std::ifstream in(trace);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
      EXPECT_TRUE(nlohmann::json::accept(line)) << line;
      ++lines;
    }
    EXPECT_GT(lines, 0);
    // getline returns a last line with or without its newline, so the ending is checked apart.
    EXPECT_EQ(ReadFile(trace).back(), '\n');
  }
}

// Under nohup (SIGHUP ignored from the start) a closed terminal stops nothing.
TEST_F(HeadlessCli, AHangupIgnoredAtStartStaysIgnored) {
  const fs::path trace = dir / "t.jsonl";
  // An ignored signal stays ignored across exec, so the empty trap has the game start as it would
  // under nohup.
  const std::string command = "trap '' HUP; exec " + CubeflowCommand() +
                              " --headless --autoplay random:0.9 --game-seconds 1000000 --trace " + trace.string() +
                              " --data-dir " + (dir / "data").string() + " >/dev/null 2>&1";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits at most about 2 seconds (200 x 10 ms) for 20,000 bytes of trace; the size is asked for
  // only once the file exists, as file_size throws on a missing one.
  for (int i = 0; i < 200 && (!fs::exists(trace) || fs::file_size(trace) < 20000); ++i) ::usleep(10000);
  ::kill(pid, SIGHUP);
  ::usleep(300000);
  int status = 0;
  // With WNOHANG, 0 means the child is still running; its pid would mean it had ended within the
  // 0.3 seconds given.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "a hangup stopped the run";
  ::kill(pid, SIGTERM);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // 143 is SIGTERM's code; 129 would show that the hangup had stopped the run after all.
  EXPECT_EQ(WEXITSTATUS(status), 143);
}

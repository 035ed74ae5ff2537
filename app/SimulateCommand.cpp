/*
 * Turns a command line into a plan, has the worker pool play it, and gives the figures out as a
 * table, a JSON report and a chart; a first word of "merge" joins finished reports instead. Number
 * flags are kept as text at first and parsed once the population is loaded, since that supplies
 * the defaults they replace. Output paths and the plotting script are tried before play, so that a
 * long run does not fail at its end for a cause that showed at its start. Results go to standard
 * output; progress, warnings, errors and timing go to standard error, so results can be piped.
 */
#include "app/SimulateCommand.h"

#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/StopSignals.h"
#include "app/ToolCommandLine.h"
#include "app/simulate/PlayerPool.h"
#include "app/simulate/Population.h"
#include "app/simulate/Report.h"
#include "app/simulate/Variant.h"
#include "engine/Files.h"
#include "engine/Json.h"
#include "engine/SettingsAssets.h"

// POSIX leaves this declaration to the program. The chart script is started with it and so
// inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using engine::Json;

// Made when first asked for, not at every start of the binary.
const char* Usage() {
  static const std::string text =
      "usage: cubeflow simulate [--players N] [--days D] [--population FILE] [--variant NAME[:SETTING=VALUE,...]]...\n"
      "                         [--seed S] [--jobs J] [--out FILE.json] [--chart FILE.svg|FILE.png] [--shard K/N]\n"
      "                         [--resources DIR]\n"
      "       cubeflow simulate merge FILE.json... [--out FILE.json]\n"
      "\n"
      "Plays a population of simulated players through the real game, SDK and mediation stand-in under\n"
      "each variant (the first is the baseline; default: the shipped settings), with the same players and\n"
      "seeds under every variant, and prints each variant's figures with 95 % intervals.\n"
      "  --players N        players (default: the population file's)\n"
      "  --days D           days of play at most (default: the population file's)\n"
      "  --population FILE  the population (default: the settings asset SimulatedPlayers.json)\n"
      "  --variant SPEC     NAME, or NAME:SETTING=VALUE,... with SETTING one of\n"
      "                     " + SettingNames() + " (seconds; demand: a demand file)\n"
      "  --seed S           seed of the players' draws (default 1)\n"
      "  --jobs J           worker processes playing side by side (default: the cores this process may use)\n"
      "  --out FILE.json    every figure and every player's raw figures\n"
      "  --chart FILE       revenue and interstitials per player-day by variant (.svg or .png)\n"
      "  --shard K/N        play only the players whose index is K-1 modulo N (for merge)\n"
      "  --resources DIR    the settings assets folder (default: beside the binary)\n"
      "merge writes the report of the whole run from the reports of all its shards (standard output\n"
      "without --out).\n";
  // The pointer stays good until the process exits, because the string is static and is not
  // changed after it is built.
  return text.c_str();
}

// The --jobs error message spells this bound out in digits, so the two change together.
constexpr int kMostJobs = 4096;
constexpr int kMostShards = 1'000'000;
// Compared before a variant is added, so the 64th is taken and the 65th refused. The message there
// also has the number written out.
constexpr std::size_t kMostVariants = 64;

int UsageError(const std::string& message) { return ToolUsageError("simulate", Usage(), message); }

// The whole text must be a decimal number that fits T. from_chars skips no spaces and takes no
// plus sign, reports overflow through ec, and stops at the first foreign character, which the end
// check catches: "12x" parses 12, stops at x and is refused. By then value already holds 12, so a
// caller must not go on with it after false.
template <class T>
bool ParseWhole(const std::string& text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Counts the cores in this process's affinity mask, not those of the machine: a run pinned to 4
// cores of 64 gets 4 workers by default. When the mask cannot be read, one worker is the fallback.
int CoresAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return 1;
}

// Writes a played report to path whole, so that a failed write (a full disk)
// leaves what was there, a merged shard included; when that fails the report
// is kept in the temporary folder, and the error says where.
engine::Status WriteReport(const std::string& path, const std::string& text) {
  const engine::Status written = engine::WriteFileReplacing(path, text);
  if (written) return written;
  std::error_code ec;
  // The process id in the name keeps two runs that fail at the same time from replacing each
  // other's rescued report. With ec a missing temporary folder is reported here and does not
  // throw.
  const fs::path kept = fs::temp_directory_path(ec) / ("cubeflow-simulate-" + std::to_string(::getpid()) + ".json");
  if (!ec && engine::WriteFileReplacing(kept, text)) {
    // Still a failure, though the figures are kept: the caller must exit with an error, since
    // nothing new is at the path the user asked for.
    return engine::Failure(written.Error() + "; the report is in " + kept.string());
  }
  // The first error is returned, not that of the second attempt, because it concerns the path the
  // user gave.
  return written;
}

// Runs the plotting script shipped with the settings assets (python3 with
// matplotlib): "--check" to see that it can draw, or REPORT CHART to draw.
engine::Status RunChartScript(std::vector<std::string> scriptArgs) {
  const std::string script = (engine::ResourcesDirectory() / "simulate-chart.py").string();
  // Debian's python3, which python3-matplotlib installs into, before any other.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::vector<std::string> args{python, script};
  args.insert(args.end(), scriptArgs.begin(), scriptArgs.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not grow or change from here until the
  // script is started.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // A python with a slash in its name is started as it stands; the bare name is looked up in PATH.
  // Failure comes back as a return value, not through errno.
  if (posix_spawnp(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return engine::Failure("cannot start python3 to draw the chart (scripts/setup installs python3-matplotlib)");
  }
  int status = 0;
  // A signal that arrives during the wait interrupts it without the script having ended, so the
  // wait is taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A script killed by a signal has no exit status, so WIFEXITED is asked before WEXITSTATUS.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return engine::Failure("the chart script " + script + " failed");
  return {};
}

// The chart is drawn beside its place and takes its name once whole: a
// script that fails half-way (a full disk) leaves the chart that was there.
// The script tells the format by the name's extension, which the drawing keeps.
engine::Status DrawChart(const std::string& reportPath, const std::string& chartPath) {
  return engine::ReplaceFile(chartPath, [&reportPath](const fs::path& into) {
    return RunChartScript({reportPath, into.string()});
  });
}

// A bar of the jobs done with the time left, on standard error.
class ProgressBar {
 public:
  void Show(std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    // On a terminal the bar is drawn again in place five times a second; in
    // a file (a batch job's log) it is a line every 30 s, and the last one.
    const auto every = terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(30000);
    // The last call passes whatever the time since the one before, so the display ends on the full
    // count.
    if (done < total && now - shown_ < every) return;
    shown_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Assumes the rest goes at the average pace so far: 30 of 120 done in 60 s gives 60 / 30 * 90
    // = 180 s, shown as 3:00. With nothing done there is no pace to go by, and 0 avoids the
    // division by zero.
    const double left = done ? elapsed / static_cast<double>(done) * static_cast<double>(total - done) : 0;
    const int minutes = static_cast<int>(left) / 60;
    const int seconds = static_cast<int>(left) % 60;
    if (!terminal_) {
      std::fprintf(stderr, "%zu/%zu players x variants, %d:%02d left\n", done, total, minutes, seconds);
      return;
    }
    constexpr int kWidth = 30;
    // Multiplied before dividing, and rounded down: 30 of 120 fills 30 * 30 / 120 = 7 marks, and
    // the bar is full only when all is done. An empty total counts as full.
    const int filled = total ? static_cast<int>(kWidth * done / total) : kWidth;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    // The carriage return draws over the previous bar. The space at the end wipes the digit left
    // over when the time gets shorter, as from 10:00 to 9:59.
    std::fprintf(stderr, "\r[%s] %zu/%zu players x variants, %d:%02d left ", bar.c_str(), done, total, minutes,
                 seconds);
    midLine_ = true;
    if (done == total) EndLine();
    std::fflush(stderr);
  }

  // Ends a bar drawn in place, so that the next line starts on its own.
  void EndLine() {
    // Does nothing unless a bar is standing unfinished, so it can be called ahead of any message,
    // also when standard error is a file.
    if (midLine_) std::fputc('\n', stderr);
    midLine_ = false;
  }

 private:
  const bool terminal_ = ::isatty(STDERR_FILENO) == 1;
  bool midLine_ = false;
  // Set when the bar is made, just before play, so the estimate includes the time the workers take
  // to start.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_{};
};

// User and system time together. The kernel counts only children that have ended and been waited
// for, so this is read after the pool has returned.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Takes the arguments after the word "merge". Report files and --out may come in any order.
int RunMerge(int argc, char** argv) {
  std::vector<std::string> files;
  std::optional<std::string> out;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    engine::Status taken;
    if (PrintedHelp(arg, Usage())) return 0;
    if (arg == "--out") {
      taken = TakeFlagValue(argc, argv, i, "--out", "a file", out);
    } else if (arg.rfind("--", 0) == 0) {
      // Any other word starting with two dashes is refused here, so a mistyped flag is not taken
      // for a report file.
      return UsageError("unknown argument " + arg);
    } else {
      files.push_back(arg);
    }
    if (!taken) return UsageError(taken.Error());
  }
  if (files.empty()) return UsageError("merge needs the shards' report files");
  const auto merged = simulate::MergeReports(files);
  if (!merged) {
    std::fprintf(stderr, "cubeflow simulate merge: %s\n", merged.Error().c_str());
    return 1;
  }
  const std::string text = simulate::ReportText(*merged);
  // Without --out the JSON alone goes to standard output, with no table to spoil it for a program
  // reading it. With --out the table is printed there instead.
  if (!out) {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  // No rescue copy as in WriteReport: the shards' files are still there, so the merge can be run
  // again. The table follows only once the report is in place.
  if (const engine::Status written = engine::WriteFileReplacing(*out, text); !written) {
    std::fprintf(stderr, "cubeflow simulate merge: %s\n", written.Error().c_str());
    return 1;
  }
  std::fputs(simulate::ReportTable(*merged).c_str(), stdout);
  return 0;
}

}  // namespace

// Here argv[0] is already the first argument, not a program name. The order of the steps matters:
// resources folder, population, flags over the population's values, checks of the outputs, play,
// table, report, chart. Bad arguments end in UsageError, failures of the work in 1, and a stopped
// play in the signal's exit code.
int RunSimulateCommand(int argc, char** argv) {
  if (argc > 0 && argv[0] && std::string(argv[0]) == "merge") return RunMerge(argc - 1, argv + 1);
  // An optional tells a flag that was not given from one given an empty value.
  std::optional<std::string> players, days, populationPath, seedText, jobsText, out, chart, shardText, resources;
  std::vector<simulate::Variant> variants;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    engine::Status taken;
    if (PrintedHelp(arg, Usage())) {
      return 0;
    } else if (arg == "--players") {
      taken = TakeFlagValue(argc, argv, i, "--players", "a number of players", players);
    } else if (arg == "--days") {
      taken = TakeFlagValue(argc, argv, i, "--days", "a number of days", days);
    } else if (arg == "--population") {
      taken = TakeFlagValue(argc, argv, i, "--population", "a file", populationPath);
    } else if (arg == "--seed") {
      taken = TakeFlagValue(argc, argv, i, "--seed", "a whole number", seedText);
    } else if (arg == "--jobs") {
      taken = TakeFlagValue(argc, argv, i, "--jobs", "a number of jobs", jobsText);
    } else if (arg == "--out") {
      taken = TakeFlagValue(argc, argv, i, "--out", "a file", out);
    } else if (arg == "--chart") {
      taken = TakeFlagValue(argc, argv, i, "--chart", "a file", chart);
    } else if (arg == "--shard") {
      taken = TakeFlagValue(argc, argv, i, "--shard", "K/N", shardText);
    } else if (arg == "--resources") {
      taken = TakeResources(argc, argv, i, resources);
    } else if (arg == "--variant") {
      // This flag may be repeated, so each value gets its own holder and is parsed at once.
      std::optional<std::string> spec;
      taken = TakeFlagValue(argc, argv, i, "--variant", "NAME[:SETTING=VALUE,...]", spec);
      if (taken) {
        auto parsed = simulate::ParseVariant(*spec);
        if (!parsed) return UsageError(parsed.Error());
        for (const auto& v : variants) {
          // Names alone are compared: two variants of one name are refused even when their
          // settings differ.
          if (v.name == parsed->name) return UsageError("variant " + v.name + " is given twice");
        }
        if (variants.size() == kMostVariants) return UsageError("at most 64 variants");
        variants.push_back(std::move(parsed).Value());
      }
    } else {
      return UsageError("unknown argument " + arg);
    }
    // One check serves all the branches that take a value; taken stays a success where none
    // failed.
    if (!taken) return UsageError(taken.Error());
  }

  // Must come before anything that asks for the resources folder: the default population just
  // below and the chart script both do.
  if (resources) engine::SetResourcesDirectory(*resources);
  const std::string population =
      populationPath ? *populationPath : (engine::ResourcesDirectory() / "SimulatedPlayers.json").string();
  const auto loaded = simulate::LoadPopulationFile(population);
  if (!loaded) return UsageError(loaded.Error());
  simulate::PoolPlan plan;
  plan.population = *loaded;
  // ParseWhole writes straight into the plan, over the number from the population file, and the
  // range is checked afterwards. Without the flag the file's number stands.
  if (players && (!ParseWhole(*players, plan.population.players) || plan.population.players < 1 ||
                  plan.population.players > simulate::kMostPlayers)) {
    return UsageError("--players needs a whole number from 1 to " + std::to_string(simulate::kMostPlayers) +
                      ", not '" + *players + "'");
  }
  if (days && (!ParseWhole(*days, plan.population.days) || plan.population.days < 1 ||
               plan.population.days > simulate::kMostDays)) {
    return UsageError("--days needs a whole number from 1 to " + std::to_string(simulate::kMostDays) + ", not '" +
                      *days + "'");
  }
  // No range check is needed beyond the type's own, as ParseWhole refuses a number that overflows
  // it.
  if (seedText && !ParseWhole(*seedText, plan.seed)) {
    return UsageError("--seed needs a whole number from 0 to 18446744073709551615, not '" + *seedText + "'");
  }
  plan.jobs = CoresAvailable();
  if (jobsText && (!ParseWhole(*jobsText, plan.jobs) || plan.jobs < 1 || plan.jobs > kMostJobs)) {
    return UsageError("--jobs needs a whole number from 1 to 4096, not '" + *jobsText + "'");
  }
  if (shardText) {
    const size_t slash = shardText->find('/');
    // The missing slash is tested first, so the substrings are taken only around a real one. "2/4"
    // gives index 2 and count 4; "5/4" fails the last test, and "2/4/8" fails because "4/8" is not
    // a whole number.
    if (slash == std::string::npos || !ParseWhole(shardText->substr(0, slash), plan.shard.index) ||
        !ParseWhole(shardText->substr(slash + 1), plan.shard.count) || plan.shard.count < 1 ||
        plan.shard.count > kMostShards || plan.shard.index < 1 || plan.shard.index > plan.shard.count) {
      return UsageError("--shard needs K/N with 1 <= K <= N, not '" + *shardText + "'");
    }
  }
  if (chart) {
    const std::string ext = fs::path(*chart).extension().string();
    // The comparison is exact, so an extension in capitals is refused.
    if (ext != ".svg" && ext != ".png") return UsageError("--chart needs a file ending in .svg or .png");
    // Drawn beside its place and renamed there, as a report is written.
    const engine::Status writable = engine::CheckReplaceable(*chart);
    if (!writable) return UsageError("--chart: " + writable.Error());
    // Found out before the play, not after it.
    if (const engine::Status drawable = RunChartScript({"--check"}); !drawable) {
      // Not a usage error: the arguments are right, but this machine cannot draw, so the usage
      // text would not help.
      std::fprintf(stderr, "cubeflow simulate: cannot draw --chart: %s\n", drawable.Error().c_str());
      return 1;
    }
  }
  if (out) {
    if (const engine::Status writable = engine::CheckReplaceable(*out); !writable) {
      return UsageError("--out: " + writable.Error());
    }
  }
  // The plan is thus left with at least one variant, here one without any overrides.
  if (variants.empty()) variants.push_back({"baseline", "", {}});
  plan.variants = variants;
  plan.resourcesDir = resources.value_or("");

  simulate::RunHeading heading;
  heading.seed = plan.seed;
  heading.population = plan.population;
  for (const auto& v : variants) heading.variants.push_back({v.name, v.assignments});
  // Only a run started with --shard is marked as one in its heading.
  if (shardText) heading.shard = plan.shard;

  // Installed after the checks and just before play, so until here a stop signal keeps the
  // handling the process had.
  StopSignals::Install();
  ProgressBar bar;
  const auto wallStart = std::chrono::steady_clock::now();
  const simulate::PoolResult played =
      simulate::PlayPopulation(plan, [&bar](std::size_t done, std::size_t total) { bar.Show(done, total); });
  const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  if (!played.fewerWorkers.empty()) {
    bar.EndLine();
    std::fprintf(stderr, "cubeflow simulate: warning: %s\n", played.fewerWorkers.c_str());
  }
  // A play that failed or was stopped prints no table and writes no report.
  if (!played.error.empty()) {
    bar.EndLine();
    std::fprintf(stderr, "cubeflow simulate: %s\n", played.error.c_str());
    return played.signal ? StopSignals::ExitCode(played.signal) : 1;
  }

  const Json report = simulate::BuildReport(heading, played.players);
  std::fputs(simulate::ReportTable(report).c_str(), stdout);
  double gameHours = 0;
  for (const auto& p : played.players) {
    // Sums over players and variants alike: 10 players under 2 variants at 1800 s each make 10
    // hours.
    for (const auto& f : p.byVariant) gameHours += f.gameSeconds / 3600.0;
  }
  const double cpuSeconds = ChildrenCpuSeconds();
  std::fprintf(stderr,
               "played %.1f player-hours in %.2f s on %d %s: %.1f player-hours per second, %.1f per core-second\n",
               gameHours, wallSeconds, played.workers, played.workers == 1 ? "job" : "jobs",
               wallSeconds > 0 ? gameHours / wallSeconds : 0.0, cpuSeconds > 0 ? gameHours / cpuSeconds : 0.0);

  const std::string text = simulate::ReportText(report);
  // Only a warning: the report is still written in full, since it is good by itself and only a
  // merge would turn it down. The shifts by 20 bits give whole megabytes, rounded down.
  if (shardText && text.size() > simulate::kMostReportBytes) {
    std::fprintf(stderr, "cubeflow simulate: warning: this shard's report is %zu MB, more than merge reads (%zu MB); "
                 "play the run as more shards\n", text.size() >> 20, simulate::kMostReportBytes >> 20);
  }
  if (out) {
    // The report is written before the chart because the script reads it from disk.
    if (const engine::Status written = WriteReport(*out, text); !written) {
      std::fprintf(stderr, "cubeflow simulate: %s\n", written.Error().c_str());
      return 1;
    }
  }
  if (chart) {
    std::string reportPath = out.value_or("");
    if (!out) {
      // Without --out the script still needs a report to read, so one is put beside the chart for
      // the time of the drawing.
      reportPath = *chart + ".json.tmp";
      if (const engine::Status written = WriteReport(reportPath, text); !written) {
        std::fprintf(stderr, "cubeflow simulate: %s\n", written.Error().c_str());
        return 1;
      }
    }
    const engine::Status drawn = DrawChart(reportPath, *chart);
    if (!drawn) {
      // The played figures stay: the chart can be drawn from them later.
      std::fprintf(stderr, "cubeflow simulate: %s; the report is in %s\n", drawn.Error().c_str(), reportPath.c_str());
      return 1;
    }
    // Reached only after a successful drawing, and only for the report made for it; one asked for
    // with --out stays.
    if (!out) fs::remove(reportPath);
  }
  return 0;
}

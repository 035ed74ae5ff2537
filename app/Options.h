#pragma once
// The command line of cubeflow.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class AutoplayMode { None, Perfect, Miss, Idle, Random };

struct Options {
  bool headless = false;
  AutoplayMode autoplay = AutoplayMode::None;
  float autoplayMatchChance = 1.0f;  // random:P
  std::uint32_t seed = 1;
  bool seedGiven = false;
  std::optional<double> gameSeconds;
  std::optional<int> runs;
  std::string dataDir;
  std::string tracePath;
  std::string resourcesDir;
  std::string analyticsEndpoint;
  bool console = false;
  bool fps = false;
  std::string screenshotPath;
  std::optional<double> quitAfterSeconds;
  // The SDK start-up: the headless consent dialog's answer ("never" leaves it
  // open, "unavailable" removes the dialog class) and the install referrer.
  std::string consent;
  std::optional<std::string> referrer;
  // Ads: the mediation SDK's demand file, rewarded requests at these game
  // seconds (headless), the ad inspector open at start (window).
  std::string adDemandPath;
  std::vector<double> rewardedAt;
  bool adInspector = false;
  // Analytics: the maker's analytics endpoint and the exchange-rates service.
  std::string makerAnalyticsEndpoint;
  std::string ratesEndpoint;
  // Settings the run sets over the shipped values (--settings), by name.
  std::map<std::string, double> settings;
  // A what-if run's player: the simulated wall clock starts at this moment
  // (seconds since the epoch) rather than now, and nothing is uploaded.
  std::optional<double> wallClockStart;
  bool offline = false;
};

struct ParseResult {
  std::optional<Options> options;
  std::string error;  // set when options is empty and help is not asked for
  bool help = false;  // --help or -h
};

// The most game time a run may ask for (about eleven days), and the bound a
// headless --runs K gets without --game-seconds: an hour of game time a run.
inline constexpr double kMaxGameSeconds = 1e6;
inline constexpr double kGameSecondsPerRunBound = 3600.0;

ParseResult ParseOptions(const std::vector<std::string>& args);
std::string UsageText();
// $XDG_DATA_HOME/cubeflow when it is an absolute path, else ~/.local/share/cubeflow, else ./cubeflow-data.
std::string DefaultDataDir();

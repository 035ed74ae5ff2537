/*
 * Turns the words of the command line into an Options value, or into a message that says what is
 * wrong. ParseOptions goes through the words once from left to right and stops at the first one it
 * cannot accept; the small parsers above it check single values and answer only yes or no, and
 * ParseOptions words the message. Rules that involve two flags wait until the loop is over, so the
 * order of the flags does not matter to them.
 */
#include "app/Options.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "app/SettingOverrides.h"

namespace {

template <class T>
bool ParseNumber(const std::string& text, T& value) {
  // Succeeds only when the number uses up the whole text: "5s" stops at the s and is refused, and
  // so are an empty text, a leading space or plus sign, and a number T cannot hold. On failure
  // value may already have been written, as 5 is for "5s", so callers must not use it then.
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end;
}

bool ParseAutoplay(const std::string& value, Options& options) {
  if (value == "perfect") {
    options.autoplay = AutoplayMode::Perfect;
  } else if (value == "miss") {
    options.autoplay = AutoplayMode::Miss;
  } else if (value == "idle") {
    options.autoplay = AutoplayMode::Idle;
  } else if (value.rfind("random:", 0) == 0) {
    double p = -1;
    // The prefix "random:" is 7 characters long, so "random:0.25" leaves "0.25". The range test is
    // written as a negated "inside" because from_chars also reads "nan", which fails both
    // comparisons and is refused this way; "p < 0 || p > 1" would let it in.
    if (!ParseNumber(value.substr(7), p) || !(p >= 0.0 && p <= 1.0)) return false;
    options.autoplay = AutoplayMode::Random;
    options.autoplayMatchChance = static_cast<float>(p);
  } else {
    return false;
  }
  return true;
}

// "T1,T2,..." of non-negative finite seconds.
bool ParseSecondsList(const std::string& text, std::vector<double>& out) {
  out.clear();
  size_t start = 0;
  // The bound includes text.size() so that a comma at the end still yields one more, empty item,
  // which ParseNumber refuses. "3,7.5" gives 3 and 7.5, while "3,", "3,,7" and an empty text all
  // fail.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    double seconds = -1;
    // Negating the comparison refuses "nan", and isfinite refuses "inf", both of which ParseNumber
    // accepts as numbers. On failure out keeps the items read so far; the caller drops the whole
    // result then.
    if (!ParseNumber(item, seconds) || !(seconds >= 0) || !std::isfinite(seconds)) return false;
    out.push_back(seconds);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !out.empty();
}

}  // namespace

std::string UsageText() {
  return "usage: cubeflow [options]\n"
         "       cubeflow analytics-queue [--data-dir DIR] [--queue product|maker]\n"
         "       cubeflow analytics serve|report --dir DIR ...\n"
         "       cubeflow prefs [--data-dir DIR] [--forget-consent]\n"
         "       cubeflow rates [AMOUNT CODE]\n"
         "       cubeflow config fetch|validate|version|test-devices|check|serve ...\n"
         "       cubeflow crypt encrypt|decrypt --key KEY [TEXT]\n"
         "       cubeflow simulate [--players N] [--variant NAME:SETTING=VALUE,...]... | simulate merge FILE...\n"
         "  (each command prints its own usage with --help)\n"
         "\n"
         "  -h, --help              print this text\n"
         "  --headless              play without a window (needs --autoplay to play)\n"
         "  --autoplay MODE         perfect | miss | idle | random:P (0 <= P <= 1)\n"
         "  --seed S                seed of the shared random generator and the bot\n"
         "  --game-seconds N        stop after N seconds of game time\n"
         "  --runs K                stop after K game overs (headless: at most an hour of game time a run,\n"
         "                          1000000 s in all)\n"
         "  --data-dir DIR          where preferences and the analytics queue live\n"
         "  --trace FILE            write one JSON object per event to FILE\n"
         "  --resources DIR         settings assets folder (default: beside the binary)\n"
         "  --analytics-endpoint URL  where analytics batches go (default: the settings asset)\n"
         "  --console               show the on-screen log console (window)\n"
         "  --fps                   show the frame-time overlay (window)\n"
         "  --screenshot FILE       write a PNG of the last frame (window, with --quit-after)\n"
         "  --quit-after SECONDS    play that many seconds of game time, then exit (window)\n"
         "  --consent JSON|never|unavailable  the consent dialog's answer (headless)\n"
         "  --referrer TEXT         the install referrer the native SDK reports\n"
         "  --ad-demand FILE        the ad-mediation SDK's demand file (default: the settings asset)\n"
         "  --rewarded-at T1,T2,... ask for a rewarded video at these seconds of game time (headless)\n"
         "  --ad-inspector          open the ad inspector at start (window; F2 toggles it)\n"
         "  --maker-analytics-endpoint URL  where the maker's analytics batches go\n"
         "  --rates-endpoint URL    base address of the exchange-rates service\n"
         "  --settings NAME=VALUE,...  set these for the run over the shipped values: " +
         SettingNames() + "\n";
}

// The result holds options, or an error, or the help mark with neither, so a caller has to look at
// help before it treats missing options as an error.
ParseResult ParseOptions(const std::vector<std::string>& args) {
  Options options;
  auto fail = [](std::string message) { return ParseResult{std::nullopt, std::move(message)}; };
  std::set<std::string> given;
  std::string demandSetting;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Help wins over whatever follows it but not over a mistake before it, since the words are
    // taken in order. Where a flag expects a value, "--help" is taken as that value instead.
    if (flag == "--help" || flag == "-h") return ParseResult{std::nullopt, {}, true};
    // The set holds flags only: values are consumed by the lambda below and do not come through
    // here, so a value may repeat a flag's name or another value.
    if (flag.rfind("--", 0) == 0 && !given.insert(flag).second) return fail(flag + " is given twice");
    // Takes the next word as the flag's value and moves i past it, so the loop does not read it as
    // a flag. Call it once per flag: a second call would swallow the following word. It takes a
    // word that starts with dashes too, and answers false only at the end of the line.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (flag == "--headless") {
      options.headless = true;
    } else if (flag == "--console") {
      options.console = true;
    } else if (flag == "--fps") {
      options.fps = true;
    } else if (flag == "--autoplay") {
      if (!value(v) || !ParseAutoplay(v, options)) return fail("--autoplay needs perfect, miss, idle or random:P");
    } else if (flag == "--seed") {
      // The type of seed sets the range: from_chars refuses a minus sign for an unsigned type and
      // reports 4294967296 as out of range.
      if (!value(v) || !ParseNumber(v, options.seed)) return fail("--seed needs a whole number from 0 to 4294967295");
      options.seedGiven = true;
    } else if (flag == "--game-seconds") {
      double seconds = 0;
      // Parsed into a local first, so gameSeconds stays empty unless the value passed. The negated
      // range refuses "nan" and "inf" as well as 0.
      if (!value(v) || !ParseNumber(v, seconds) || !(seconds > 0 && seconds <= kMaxGameSeconds)) {
        return fail("--game-seconds needs a positive number of at most 1000000");
      }
      options.gameSeconds = seconds;
    } else if (flag == "--runs") {
      int runs = 0;
      if (!value(v) || !ParseNumber(v, runs) || runs <= 0 || runs > 100000) {
        return fail("--runs needs a whole number from 1 to 100000");
      }
      options.runs = runs;
    } else if (flag == "--data-dir") {
      if (!value(options.dataDir) || options.dataDir.empty()) return fail("--data-dir needs a folder");
    } else if (flag == "--trace") {
      if (!value(options.tracePath) || options.tracePath.empty()) return fail("--trace needs a file");
    } else if (flag == "--resources") {
      if (!value(options.resourcesDir) || options.resourcesDir.empty()) return fail("--resources needs a folder");
      std::error_code ec;
      // The error_code form does not throw for a path that cannot be examined; it answers false,
      // and the flag is refused like one for a missing folder.
      if (!std::filesystem::is_directory(options.resourcesDir, ec)) {
        return fail("--resources: no folder at '" + options.resourcesDir + "'");
      }
    } else if (flag == "--analytics-endpoint") {
      if (!value(options.analyticsEndpoint) || options.analyticsEndpoint.empty()) {
        return fail("--analytics-endpoint needs a URL");
      }
    } else if (flag == "--screenshot") {
      if (!value(options.screenshotPath) || options.screenshotPath.empty()) return fail("--screenshot needs a file");
    } else if (flag == "--quit-after") {
      double seconds = 0;
      if (!value(v) || !ParseNumber(v, seconds) || !(seconds > 0 && seconds <= kMaxGameSeconds)) {
        return fail("--quit-after needs a positive number of at most 1000000");
      }
      options.quitAfterSeconds = seconds;
    } else if (flag == "--consent") {
      // Only an empty answer is refused here; whether the text is valid JSON is not looked at.
      if (!value(options.consent) || options.consent.empty()) {
        return fail("--consent needs an answer in JSON, never or unavailable");
      }
    } else if (flag == "--referrer") {
      // An empty referrer is allowed, unlike the other texts: the optional tells "given but empty"
      // from "not given".
      if (!value(v)) return fail("--referrer needs a text");
      options.referrer = v;
    } else if (flag == "--ad-demand") {
      if (!value(options.adDemandPath) || options.adDemandPath.empty()) return fail("--ad-demand needs a file");
    } else if (flag == "--rewarded-at") {
      if (!value(v) || !ParseSecondsList(v, options.rewardedAt)) {
        return fail("--rewarded-at needs seconds of game time separated by commas");
      }
    } else if (flag == "--ad-inspector") {
      options.adInspector = true;
    } else if (flag == "--maker-analytics-endpoint") {
      if (!value(options.makerAnalyticsEndpoint) || options.makerAnalyticsEndpoint.empty()) {
        return fail("--maker-analytics-endpoint needs a URL");
      }
    } else if (flag == "--rates-endpoint") {
      if (!value(options.ratesEndpoint) || options.ratesEndpoint.empty()) return fail("--rates-endpoint needs a URL");
    } else if (flag == "--settings") {
      SettingOverrides overrides;
      if (!value(v)) return fail("--settings needs NAME=VALUE,...");
      if (const engine::Status applied = ApplySettingOverrides(v, overrides); !applied) {
        return fail("--settings: " + applied.Error());
      }
      options.settings = overrides.numbers;
      // Kept apart from adDemandPath until all words are read, because --ad-demand may still
      // follow.
      demandSetting = overrides.demandPath;
    } else {
      return fail("unknown option '" + flag + "'");
    }
  }
  // Both ways of naming the demand file end up in adDemandPath, so later code has one place to
  // look. Giving both is an error, even with the same path, rather than a silent choice between
  // them.
  if (!demandSetting.empty()) {
    if (!options.adDemandPath.empty()) return fail("--settings demand= and --ad-demand both give the demand file");
    options.adDemandPath = demandSetting;
  }
  if (!options.screenshotPath.empty() && !options.quitAfterSeconds) {
    return fail("--screenshot needs --quit-after");
  }
  return {options, {}};
}

std::string DefaultDataDir() {
  // A relative $XDG_DATA_HOME is not valid and is ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/cubeflow";
  // An empty HOME counts as unset; otherwise the path would begin at the root as
  // "/.local/share/cubeflow". The last resort is relative, so it depends on the folder the program
  // is started in.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/cubeflow";
  return "cubeflow-data";
}

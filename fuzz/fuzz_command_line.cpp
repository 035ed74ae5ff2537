// Command lines of any shape (the input's arguments are separated by NUL
// bytes): parsing answers either options within their bounds, help, or an
// error; and the options it answers, written back as a command line, parse
// to the same options.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/Options.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A NUL ends an argument even when it is empty, but the end of the input adds one only if bytes
// are left over. So "a", NUL, NUL, "b" gives "a", "" and "b", while "a", NUL gives just "a". The
// loop runs to i == size to take the last argument, and tests that first so that it never reads
// past the data.
std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\0') {
      if (i > start || i < size) args.emplace_back(text + start, i - start);
      start = i + 1;
    }
  }
  return args;
}

// to_chars writes the shortest text that reads back to the same value, whatever the locale, which
// lets Same compare with ==. For floating point that may be the exponent form: the double 100000
// becomes "1e+05", so the option parser has to accept it.
template <class T>
std::string Number(T value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) std::abort();
  return std::string(buffer, end);
}

// The command line that asks for these options.
std::vector<std::string> CommandLineOf(const Options& o) {
  std::vector<std::string> args;
  // Flag and value are added as two arguments, so a value with spaces, commas or "=" needs no
  // quoting.
  const auto add = [&args](const char* flag, const std::string& value) {
    args.emplace_back(flag);
    args.push_back(value);
  };
  if (o.headless) args.emplace_back("--headless");
  if (o.console) args.emplace_back("--console");
  if (o.fps) args.emplace_back("--fps");
  if (o.adInspector) args.emplace_back("--ad-inspector");
  // The match chance is written for Random alone, as in "random:0.5". The other modes lose nothing
  // by this, because the entry point checks that their chance is 1.
  switch (o.autoplay) {
    case AutoplayMode::None: break;
    case AutoplayMode::Perfect: add("--autoplay", "perfect"); break;
    case AutoplayMode::Miss: add("--autoplay", "miss"); break;
    case AutoplayMode::Idle: add("--autoplay", "idle"); break;
    case AutoplayMode::Random: add("--autoplay", "random:" + Number(o.autoplayMatchChance)); break;
  }
  if (o.seedGiven) add("--seed", Number(o.seed));
  if (o.gameSeconds) add("--game-seconds", Number(*o.gameSeconds));
  if (o.runs) add("--runs", Number(*o.runs));
  if (o.quitAfterSeconds) add("--quit-after", Number(*o.quitAfterSeconds));
  const std::pair<const char*, const std::string*> texts[] = {
      {"--data-dir", &o.dataDir},
      {"--trace", &o.tracePath},
      {"--resources", &o.resourcesDir},
      {"--analytics-endpoint", &o.analyticsEndpoint},
      {"--screenshot", &o.screenshotPath},
      {"--consent", &o.consent},
      {"--ad-demand", &o.adDemandPath},
      {"--maker-analytics-endpoint", &o.makerAnalyticsEndpoint},
      {"--rates-endpoint", &o.ratesEndpoint},
  };
  // An empty text leaves its flag out, so parsing without the flag has to give the empty text
  // again.
  for (const auto& [flag, value] : texts) {
    if (!value->empty()) add(flag, *value);
  }
  // Unlike the texts above, a referrer that is set but empty is still written, since Same tells it
  // apart from one that is not set.
  if (o.referrer) add("--referrer", *o.referrer);
  if (!o.rewardedAt.empty()) {
    std::string list;
    // The comma goes before each item but the first: 1.5 and 3 give "1.5,3".
    for (const double seconds : o.rewardedAt) list += (list.empty() ? "" : ",") + Number(seconds);
    add("--rewarded-at", list);
  }
  if (!o.settings.empty()) {
    std::string list;
    for (const auto& [name, value] : o.settings) list += (list.empty() ? "" : ",") + name + "=" + Number(value);
    add("--settings", list);
  }
  return args;
}

// The fields are listed by hand. A new option has to be added both here and in CommandLineOf, or
// its loss in the round trip would go unnoticed.
bool Same(const Options& a, const Options& b) {
  return a.headless == b.headless && a.autoplay == b.autoplay && a.autoplayMatchChance == b.autoplayMatchChance &&
         a.seed == b.seed && a.seedGiven == b.seedGiven && a.gameSeconds == b.gameSeconds && a.runs == b.runs &&
         a.dataDir == b.dataDir && a.tracePath == b.tracePath && a.resourcesDir == b.resourcesDir &&
         a.analyticsEndpoint == b.analyticsEndpoint && a.console == b.console && a.fps == b.fps &&
         a.screenshotPath == b.screenshotPath && a.quitAfterSeconds == b.quitAfterSeconds &&
         a.consent == b.consent && a.referrer == b.referrer && a.adDemandPath == b.adDemandPath &&
         a.rewardedAt == b.rewardedAt && a.adInspector == b.adInspector &&
         a.makerAnalyticsEndpoint == b.makerAnalyticsEndpoint && a.ratesEndpoint == b.ratesEndpoint &&
         a.settings == b.settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = Arguments(data, size);
  const ParseResult parsed = ParseOptions(args);

  // Exactly one of: options, help, an error that says something.
  FUZZ_CHECK(parsed.options.has_value() + parsed.help + !parsed.error.empty() == 1);
  // This holds in one direction only: help must have been asked for, but a command line with
  // --help in it may still be answered with an error.
  if (parsed.help) {
    bool asked = false;
    for (const std::string& arg : args) asked = asked || arg == "--help" || arg == "-h";
    FUZZ_CHECK(asked);
  }
  if (!parsed.options) return 0;

  const Options& o = *parsed.options;
  // An option that was not given passes. NaN fails, because it is not greater than 0.
  FUZZ_CHECK(!o.gameSeconds || (*o.gameSeconds > 0 && *o.gameSeconds <= kMaxGameSeconds));
  FUZZ_CHECK(!o.quitAfterSeconds || (*o.quitAfterSeconds > 0 && *o.quitAfterSeconds <= kMaxGameSeconds));
  FUZZ_CHECK(!o.runs || (*o.runs >= 1 && *o.runs <= 100000));
  FUZZ_CHECK(std::isfinite(o.autoplayMatchChance) && o.autoplayMatchChance >= 0 && o.autoplayMatchChance <= 1);
  // CommandLineOf relies on this and on the seed check below: it leaves out a chance outside
  // Random and a seed that was not given, so both must hold their defaults.
  FUZZ_CHECK(o.autoplay == AutoplayMode::Random || o.autoplayMatchChance == 1.0f);
  for (const double seconds : o.rewardedAt) FUZZ_CHECK(std::isfinite(seconds) && seconds >= 0);
  for (const auto& [name, seconds] : o.settings) FUZZ_CHECK(seconds >= 0 && seconds <= 86400);
  // A screenshot path is accepted only together with a time to quit.
  FUZZ_CHECK(o.screenshotPath.empty() || o.quitAfterSeconds);
  FUZZ_CHECK(o.seedGiven || o.seed == 1);

  const ParseResult again = ParseOptions(CommandLineOf(o));
  // The options are tested before they are read, so a second parse that ends in help or an error
  // fails the check instead of reading an empty optional.
  FUZZ_CHECK(again.options && Same(*again.options, o));
  return 0;
}

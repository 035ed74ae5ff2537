/*
 * Serves a local analytics collector until a stop signal arrives, or prints the figures of a
 * stored one. RunAnalyticsCommand answers help first, then passes the words after the command name
 * to Serve or Report, whose return value is the exit code. Both read their whole command line
 * before they touch the store, so a wrong line ends in UsageError, and a store or address that
 * cannot be used ends in Failed. Serve fills a CollectorOptions, hands it to the collector and
 * waits; Report opens the store file for reading, gets the figures as JSON text and lays them out.
 */
#include "app/AnalyticsCommand.h"
#include "app/StopSignals.h"
#include "app/ToolCommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "engine/SqliteFile.h"
#include "platform/collector/Collector.h"
#include "platform/collector/CollectorStore.h"

namespace {

namespace fs = std::filesystem;
namespace collector = platform::collector;
using engine::Json;

constexpr const char* kUsage =
    "usage: cubeflow analytics serve --dir DIR [--port N] [--host ADDR] [--api-key KEY]...\n"
    "                                [--throttle EVENTS_PER_SECOND]\n"
    "       cubeflow analytics report --dir DIR [--json]\n"
    "\n"
    "  serve   a local analytics collector: the product-analytics batch API at /2/httpapi and the\n"
    "          maker's analytics batches at /maker, stored in DIR/collector.db (DIR made when\n"
    "          missing), and a dashboard of them at / (default 127.0.0.1:8766; --port 0 takes any\n"
    "          free port). With --api-key, product batches must carry one of the keys given;\n"
    "          --throttle answers 429 to a device that sends more events a second than that, on\n"
    "          average over 30 s.\n"
    "  report  the dashboard's figures over everything stored, in the terminal or as one JSON\n"
    "          object (--json); changes nothing, also while the collector runs.\n"
    "\n"
    "Exit codes: 0 done, 1 the store or the address cannot be used, 2 wrong command line.\n";

int UsageError(const std::string& message) { return ToolUsageError("analytics", kUsage, message); }

int Failed(const std::string& command, const std::string& message) { return ToolFailed("analytics", command, message); }

int Serve(int argc, char** argv) {
  std::optional<std::string> dir, port, host, throttle;
  std::vector<std::string> keys;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    // A default Status counts as success, so a branch that leaves it alone passes the test at the
    // end of the loop.
    engine::Status taken;
    if (arg == "--dir") {
      taken = TakeFlagValue(argc, argv, i, "--dir", "a directory", dir);
    } else if (arg == "--port") {
      taken = TakeFlagValue(argc, argv, i, "--port", "a number", port);
    } else if (arg == "--host") {
      taken = TakeFlagValue(argc, argv, i, "--host", "an address", host);
    } else if (arg == "--throttle") {
      taken = TakeFlagValue(argc, argv, i, "--throttle", "events a second", throttle);
    } else if (arg == "--api-key") {
      // A fresh optional for each --api-key lets the flag repeat and collects the keys in order;
      // the other flags keep one optional for the whole line.
      std::optional<std::string> key;
      taken = TakeFlagValue(argc, argv, i, "--api-key", "a key", key);
      if (key) keys.push_back(*key);
    } else {
      taken = engine::Failure("serve does not take " + arg);
    }
    if (!taken) return UsageError(taken.Error());
  }
  if (!dir) return UsageError("serve needs --dir DIR");
  collector::CollectorOptions options;
  options.dir = *dir;
  options.port = collector::kDefaultPort;
  if (port) {
    const auto [ptr, ec] = std::from_chars(port->data(), port->data() + port->size(), options.port);
    // from_chars stops at the first character it cannot use, so the end pointer must be checked
    // too: "80x" parses as 80 but leaves ptr at the x. "-1" parses and falls to the range test,
    // and an empty value fails with an error code.
    if (ec != std::errc() || ptr != port->data() + port->size() || options.port < 0 || options.port > 65535) {
      return UsageError("--port takes a number from 0 to 65535");
    }
  }
  if (throttle) {
    double rate = 0;
    const auto [ptr, ec] = std::from_chars(throttle->data(), throttle->data() + throttle->size(), rate);
    // from_chars also reads "inf" and "nan" as doubles, hence the isfinite test. 0 is refused as
    // well: without --throttle the option keeps its default, so zero is no way to switch it off.
    if (ec != std::errc() || ptr != throttle->data() + throttle->size() || !std::isfinite(rate) || rate <= 0) {
      return UsageError("--throttle takes a number of events a second above 0");
    }
    options.throttle = rate;
  }
  if (host) options.host = *host;
  // A copy, because options is moved into Create while keys is still needed for the start message.
  options.apiKeys = keys;
  options.dashboardDir = collector::DashboardDirectory();
  options.onRequest = [](const std::string& request) { PrintLine(request); };

  // Ctrl-C, SIGTERM and SIGHUP end the server on this thread.
  StopSignals::Block();

  // Creating and starting the server must come after Block: a new thread inherits the signal mask
  // of the thread that makes it, so threads of the server leave the stop signals to WaitBlocked
  // below.
  auto created = collector::Collector::Create(std::move(options));
  if (!created) return Failed("serve", created.Error());
  const std::unique_ptr<collector::Collector> server = std::move(created).Value();
  if (const engine::Status started = server->Start(); !started) return Failed("serve", started.Error());
  std::string projects;
  // The start message shows a fingerprint of each key instead of the key, joined as "first,
  // second".
  for (const std::string& key : keys) projects += (projects.empty() ? "" : ", ") + collector::KeyFingerprint(key);
  PrintLine("analytics collector on " + server->Url() + " for " + *dir + " (" +
        (keys.empty() ? std::string("any api key") : "api keys " + projects) + "); the dashboard is at " +
        server->Url() + "/ ; Ctrl-C stops it");
  // A missing charting library is no failure; the server is already running and goes on after this
  // note.
  if (!fs::exists(collector::DashboardDirectory() / "chart.umd.js")) {
    PrintLine("the charting library is not beside the binary (run scripts/setup and build again): the dashboard shows "
          "its figures without charts");
  }
  // Holds this thread until a stop signal comes. The server is then stopped before "stopped" is
  // printed, so that line marks the end of its work.
  StopSignals::WaitBlocked();
  server->Stop();
  PrintLine("stopped");
  return 0;
}

// Six significant digits without trailing zeros: 2.50 gives "2.5", and 1234567 gives
// "1.23457e+06". Counts that must stay exact are therefore printed with ToJsonText.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

int Report(int argc, char** argv) {
  std::optional<std::string> dir;
  bool json = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    engine::Status taken;
    if (arg == "--dir") {
      taken = TakeFlagValue(argc, argv, i, "--dir", "a directory", dir);
    } else if (arg == "--json") {
      if (json) return UsageError("--json is given twice");
      json = true;
    } else {
      return UsageError("report does not take " + arg);
    }
    if (!taken) return UsageError(taken.Error());
  }
  if (!dir) return UsageError("report needs --dir DIR");
  const fs::path file = fs::path(*dir) / collector::kStoreFile;
  std::error_code ec;
  // The error_code overload answers false instead of throwing, so a path that cannot be looked at
  // gets the same message as a missing store.
  if (!fs::is_regular_file(file, ec)) return Failed("report", file.string() + " does not exist: nothing collected there");
  engine::sqlite_file::ReadingConnection reading;
  if (const auto opened = reading.Open(file); !opened) return Failed("report", file.string() + ": " + opened.Error());
  collector::Range everything;
  // Wide enough for everything stored, but halved so that the length of the range still fits:
  // max/2 - min/2 is 4611686018427387903 + 4611686018427387904, exactly the largest int64. The
  // full limits would overflow in such a subtraction.
  everything.fromMs = std::numeric_limits<std::int64_t>::min() / 2;
  everything.toMs = std::numeric_limits<std::int64_t>::max() / 2;
  const auto figures = collector::Figures(reading.db(), everything);
  if (!figures) return Failed("report", file.string() + ": " + figures.Error());
  Json parsed = Json::parse(*figures);
  // Dropped before the two outputs part, so neither the JSON nor the text shows them. Erasing a
  // name that is absent does nothing.
  for (const char* internal : {"from", "to", "device", "per_minute", "revenue_per_minute"}) parsed.erase(internal);
  if (json) {
    PrintLine(engine::ToJsonText(parsed));
    return 0;
  }
  std::string text;
  const auto line = [&text](const std::string& name, const std::string& value) { text += name + ": " + value + "\n"; };
  // Prints a heading and one indented row for each entry, or "name: none" when there are no
  // entries. Floating-point values go through Number, others keep their exact JSON text.
  const auto table = [&text](const std::string& name, const Json& counts) {
    text += name + ":" + (counts.empty() ? " none" : "") + "\n";
    // The names come from whatever the collector was sent: one line each.
    for (const auto& [key, value] : counts.items()) {
      text += "  " + TerminalText(key, false) + "  " +
              (value.is_number_float() ? Number(value.get<double>()) : engine::ToJsonText(value)) + "\n";
    }
  };
  // These names must match the keys that collector::Figures writes. Indexing a missing key here
  // would insert null and print "null", while the get<double> calls below would throw on it.
  for (const char* name : {"events", "devices", "users", "sessions", "runs_started", "game_overs"}) {
    line(name, engine::ToJsonText(parsed[name]));
  }
  line("runs_per_session", Number(parsed["runs_per_session"].get<double>()));
  table("by_event_type", parsed["by_event_type"]);
  table("game_over_levels", parsed["game_over_levels"]);
  table("playing_days (sessions)", parsed["playing_days"]);
  // The total comes first and the average in brackets, as in "interstitials: 12 (1.5 a session)"
  // for 12 over 8 sessions.
  line("interstitials", engine::ToJsonText(parsed["interstitials"]) + " (" +
                            Number(parsed["interstitials_per_session"].get<double>()) + " a session)");
  line("rewarded", engine::ToJsonText(parsed["rewarded"]) + " (" +
                       Number(parsed["rewarded_per_session"].get<double>()) + " a session)");
  line("revenue", Number(parsed["revenue"].get<double>()));
  table("revenue_by_product", parsed["revenue_by_product"]);
  line("purchases", engine::ToJsonText(parsed["purchases"]));
  line("maker_events", engine::ToJsonText(parsed["maker_events"]));
  table("maker_by_name", parsed["maker_by_name"]);
  PrintLine(text);
  return 0;
}

}  // namespace

int RunAnalyticsCommand(int argc, char** argv) {
  // --help is answered wherever it stands, as the other tools answer it.
  for (int i = 0; i < argc; ++i) {
    // This pass over the whole line runs before any flag is parsed, so --help is answered even
    // where it stands in the place of a flag's value.
    if (argv[i] && PrintedHelp(argv[i], kUsage)) return 0;
  }
  if (argc < 1 || !argv[0]) return UsageError("which command? serve or report");
  const std::string command = argv[0];
  // The command name is cut off, so index 0 in Serve and Report is the first flag.
  if (command == "serve") return Serve(argc - 1, argv + 1);
  if (command == "report") return Report(argc - 1, argv + 1);
  return UsageError("unknown command " + command);
}

// The collector binary with the game's real uploads: a seeded run's figures
// in `analytics report` and in the dashboard rendered by headless Chromium
// equal what its trace says, hostile text stays text, a collector killed
// with SIGKILL keeps what it answered for, and runs killed while uploading
// leave every traced event stored exactly once.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/BinaryRuns.h"
#include "support/Cubeflow.h"

namespace {

using binary_runs::BinaryRunTest;
using binary_runs::Json;
namespace fs = std::filesystem;

// `cubeflow analytics serve` on a free port, killed with SIGKILL when it goes.
class CollectorProcess {
 public:
  // start runs a command and answers its process id.
  template <typename Start>
  CollectorProcess(const fs::path& dir, Start start) : log_(dir / "collector.log") {
    pid_ = start(CubeflowCommand() + " analytics serve --port 0 --dir " + ShellQuoted((dir / "store").string()) +
                 " >" + ShellQuoted(log_.string()) + " 2>&1");
    const std::regex listening(R"(on http://127\.0\.0\.1:(\d+))");
    for (int i = 0; i < 500 && port_ < 0; ++i) {
      std::smatch match;
      const std::string text = ReadFile(log_);
      if (std::regex_search(text, match, listening)) port_ = std::stoi(match[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~CollectorProcess() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Ctrl-C: answers the exit code, -1 when it did not exit by itself.
  int Interrupt() {
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string Log() const { return ReadFile(log_); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int port_ = -1;
};

std::string Output(const std::string& command, int& code) {
  ShellRun run = RunShell(command);
  code = run.code;
  // A member of a local is not moved implicitly on return, so the move saves copying a whole page
  // or report.
  return std::move(run.out);
}

// Chromium on PATH, or empty.
std::string FindChromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  std::size_t start = 0;
  // For "/a:/b", of size 5, the rounds take 0 to 2 and 3 to 5, then start is 6 and the loop ends.
  // The last entry has no colon, so min turns npos into the size.
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    start = end + 1;
  }
  return {};
}

// The collector's page at url as headless Chromium renders it once its
// scripts have run for budgetMs of the page's time (its DOM), with a profile
// in dir.
std::string RenderedDashboard(const fs::path& dir, const std::string& url, int budgetMs = 8000) {
  const fs::path profile = dir / "chromium-profile";
  fs::create_directories(profile);
  const std::string browser = ShellQuoted(FindChromium()) +
                              " --headless --disable-gpu --disable-quic --no-first-run"
                              " --disable-background-networking --disable-component-update --disable-sync" +
                              std::string(::geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir=" +
                              ShellQuoted(profile.string()) + " --virtual-time-budget=" +
                              std::to_string(budgetMs) + " --dump-dom " + ShellQuoted(url) + " 2>/dev/null";
  int code = 0;
  std::string dom = Output(browser, code);
  EXPECT_EQ(code, 0);
  return dom;
}

// The text of the figure called name on a rendered page.
std::string ShownFigure(const std::string& dom, const std::string& name) {
  std::smatch match;
  const std::regex shown("id=\"figure-" + name + "\">([^<]*)<");
  return std::regex_search(dom, match, shown) ? match[1].str() : std::string("(not shown)");
}

// The totals a run's trace tells: game overs, impression revenue.
struct Traced {
  int gameOvers = 0;
  double revenue = 0;
};
// Reckons the figures from the game's side alone, without the store, so that they can check what
// the collector counted.
Traced FromTrace(const fs::path& trace) {
  Traced traced;
  for (const std::string& line : Lines(ReadFile(trace))) {
    const Json event = Json::parse(line, nullptr, false);
    if (event.value("ev", "") == "game_over") ++traced.gameOvers;
    if (event.value("ev", "") == "impression") traced.revenue += event.value("revenue", 0.0);
  }
  return traced;
}

using AnalyticsCollector = BinaryRunTest;

TEST_F(AnalyticsCollector, DashboardAndReportShowWhatTheRunTraced) {
  CollectorProcess collector(dir, Start);
  ASSERT_GT(collector.Port(), 0) << collector.Log();
  const std::string play = "--autoplay random:0.7 --game-seconds 1800 --maker-analytics-endpoint " +
                           collector.Url("/maker");
  ASSERT_EQ(Run(Command(0, collector.Url("/2/httpapi"), play)), 0) << ReadFile(dir / "err.txt");
  const Traced traced = FromTrace(Trace(0));
  ASSERT_GT(traced.gameOvers, 0);
  ASSERT_GT(traced.revenue, 0);

  // A hostile property value from another device, dated after the run so
  // that it heads the last events, and an event type made to drive a
  // terminal and fake a line of the report.
  const std::string hostile = "<img src=x onerror=alert(1)>";
  const std::string escaping = "Note\x1b]0;owned\x07\x7f\nGameOver  999";
  const auto later = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(10))
                         .count();
  httplib::Client http("127.0.0.1", collector.Port());
  const Json batch{{"api_key", binary_runs::kApiKey},
                   {"events",
                    {{{"event_type", "Note"}, {"device_id", "hostile-device"}, {"insert_id", "h-1"}, {"time", later},
                      {"event_properties", {{"text", hostile}}}},
                     {{"event_type", escaping}, {"device_id", "hostile-device"}, {"insert_id", "h-2"},
                      {"time", later}}}}};
  const auto posted = http.Post("/2/httpapi", batch.dump(), "application/json");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 200);

  int code = 0;
  const std::string reportCommand =
      CubeflowCommand() + " analytics report --json --dir " + ShellQuoted((dir / "store").string());
  const Json report = Json::parse(Output(reportCommand, code), nullptr, false);
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["game_overs"], traced.gameOvers);
  EXPECT_EQ(report["by_event_type"]["GameOver"], traced.gameOvers);
  EXPECT_EQ(report["sessions"], 1);
  EXPECT_NEAR(report["revenue"].get<double>(), traced.revenue, 1e-9);
  // The game's own events, each counted once.
  std::map<std::string, int> gameEvents;
  for (const Json& event : binary_runs::TracedAnalytics(Trace(0))) ++gameEvents[event["event_type"].get<std::string>()];
  ASSERT_FALSE(gameEvents.empty());
  for (const auto& [type, n] : gameEvents) EXPECT_EQ(report["by_event_type"].value(type, 0), n) << type;
  EXPECT_GE(report["maker_events"].get<int>(), 1);
  for (const char* field : {"devices", "users", "by_event_type", "maker_by_name"}) EXPECT_TRUE(report.contains(field));
  EXPECT_EQ(report["by_event_type"][escaping], 1);
  const std::string text =
      Output(CubeflowCommand() + " analytics report --dir " + ShellQuoted((dir / "store").string()), code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("\n  Note\\u001b]0;owned\\u0007\\u007f\\u000aGameOver  999  1\n"), std::string::npos) << text;

  // The page as Chromium renders it, once its scripts have run.
  if (FindChromium().empty()) GTEST_SKIP() << "no chromium on PATH";
  const std::string dom = RenderedDashboard(dir, collector.Url("/?range=all"));
  ASSERT_NE(dom.find("data-loaded=\"true\""), std::string::npos) << dom.substr(0, 2000);
  const auto figure = [&dom](const std::string& name) { return ShownFigure(dom, name); };
  EXPECT_EQ(figure("game_overs"), std::to_string(traced.gameOvers));
  EXPECT_EQ(figure("sessions"), "1");
  char revenue[32];
  std::snprintf(revenue, sizeof revenue, "%.6f", traced.revenue);
  EXPECT_EQ(figure("revenue"), revenue);
  // The hostile value is in the table as its characters, and made no element.
  EXPECT_NE(dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(collector.Log().find(binary_runs::kApiKey), std::string::npos) << "the key is never logged";

  // Killed with SIGKILL, the collector has kept everything it answered for.
  collector.Kill();
  const Json afterKill = Json::parse(Output(reportCommand, code), nullptr, false);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(afterKill, report);
}

// A store of months, an event in each of 130,000 minutes, shows on the
// page as "everything", in spans of minutes: the minutes were passed to
// Math.min as arguments, which overflowed the browser's stack (the page said
// it could not reach the collector), and drawing each took half a minute.
TEST_F(AnalyticsCollector, TheDashboardShowsMonthsOfMinutes) {
  if (FindChromium().empty()) GTEST_SKIP() << "no chromium on PATH";
  CollectorProcess collector(dir, Start);
  ASSERT_GT(collector.Port(), 0) << collector.Log();
  constexpr int kMinutes = 130000;
  constexpr int kBatch = 2000;
  const std::int64_t first = 1767571200000;  // 2026-01-05 00:00 UTC
  httplib::Client http("127.0.0.1", collector.Port());
  for (int from = 0; from < kMinutes; from += kBatch) {
    Json events = Json::array();
    for (int i = from; i < from + kBatch; ++i) {
      events.push_back({{"event_type", "Tick"}, {"device_id", "a-device"}, {"insert_id", "t-" + std::to_string(i)},
                        {"time", first + std::int64_t{i} * 60000}});
    }
    const auto posted = http.Post("/2/httpapi", Json{{"api_key", "k"}, {"events", events}}.dump(), "application/json");
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 200) << posted->body;
  }
  // Its first refresh, before the next one starts.
  const std::string dom = RenderedDashboard(dir, collector.Url("/?range=all"), 2000);
  EXPECT_NE(dom.find("data-loaded=\"true\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_EQ(ShownFigure(dom, "events"), std::to_string(kMinutes));
  // Drawn as spans of several minutes, at most a day's count of points.
  EXPECT_NE(dom.find(">Events per 91 minutes by type<"), std::string::npos);
}

// A store that cannot grow (a file size limit, as a full disk) answers 503,
// which the clients retry, and the collector's own line says why.
TEST_F(AnalyticsCollector, AStoreThatCannotGrowAnswers503AndSaysWhy) {
  CollectorProcess collector(dir, [](const std::string& command) {
    return Start("sh -c " + ShellQuoted("ulimit -f 256; exec " + command));
  });
  ASSERT_GT(collector.Port(), 0) << collector.Log();
  Json events = Json::array();
  for (int i = 0; i < 200; ++i) {
    events.push_back({{"event_type", "Big"}, {"device_id", "device-1"}, {"insert_id", "big-" + std::to_string(i)},
                      {"event_properties", {{"pad", std::string(400, 'x')}}}});
  }
  httplib::Client http("127.0.0.1", collector.Port());
  const auto posted =
      http.Post("/2/httpapi", Json{{"api_key", binary_runs::kApiKey}, {"events", events}}.dump(), "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 503);
  const std::string why = "the collector cannot store events: ";
  EXPECT_NE(posted->body.find(why), std::string::npos) << posted->body;
  for (int i = 0; i < 100 && collector.Log().find("503 (") == std::string::npos; ++i) ::usleep(10000);
  EXPECT_NE(collector.Log().find("POST /2/httpapi 503 (" + why), std::string::npos) << collector.Log();
}

TEST_F(AnalyticsCollector, RunsKilledWhileUploadingLeaveEveryEventStoredOnce) {
  CollectorProcess collector(dir, Start);
  ASSERT_GT(collector.Port(), 0) << collector.Log();
  const std::string endpoint = collector.Url("/2/httpapi");
  const std::string maker = " --maker-analytics-endpoint " + collector.Url("/maker");
  constexpr int kKilled = 12;
  const int runs = KillRuns(kKilled, 20, endpoint, "--autoplay random:0.6" + maker);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(collector.Interrupt(), 0);
  EXPECT_NE(collector.Log().find("\nstopped\n"), std::string::npos) << collector.Log();

  std::vector<Json> stored;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir / "store" / "collector.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* rows = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT body FROM events", -1, &rows, nullptr), SQLITE_OK);
  while (sqlite3_step(rows) == SQLITE_ROW) {
    stored.push_back(Json::parse(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))));
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);

  const auto delivered = binary_runs::Deliveries(stored);
  EXPECT_EQ(delivered.redelivered, 0u) << "an insert_id stored twice";
  const std::vector<Json> traced = AllTraced(runs);
  std::string first;
  EXPECT_EQ(binary_runs::Missing(traced, delivered, &first), 0u) << "first missing: " << first;
  EXPECT_GT(stored.size(), traced.size()) << "the SDK's events come beside the game's";
  std::cout << "[ figures  ] " << kKilled << " runs killed, " << traced.size() << " traced game events, "
            << stored.size() << " events stored\n";
}

TEST_F(AnalyticsCollector, WrongCommandLinesAndMissingStoresAreSaidSo) {
  const std::string store = ShellQuoted((dir / "store").string());
  const std::string file = ShellQuoted((dir / "file").string());
  std::ofstream(dir / "file") << "not a folder";
  const struct {
    std::string args;
    int code;
    const char* said;
  } cases[] = {
      {"analytics", 2, "which command?"},
      {"analytics serve", 2, "serve needs --dir DIR"},
      {"analytics serve --dir " + store + " --port 70000", 2, "--port takes a number from 0 to 65535"},
      {"analytics serve --dir " + store + " --throttle 0", 2, "--throttle takes a number"},
      {"analytics serve --dir " + file + " --port 0", 1, "is not a directory"},
      {"analytics serve --dir " + ShellQuoted((dir / "file" / "store").string()) + " --port 0", 1, "cannot make"},
      {"analytics report --dir " + store + " --csv", 2, "report does not take --csv"},
      {"analytics report --dir " + store, 1, "does not exist: nothing collected there"},
  };
  fs::create_directories(dir / "store");
  for (const auto& c : cases) {
    int code = 0;
    const std::string said = Output(CubeflowCommand() + " " + c.args + " 2>&1 </dev/null", code);
    EXPECT_EQ(code, c.code) << c.args << ": " << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.args << ": " << said;
  }
}

}  // namespace

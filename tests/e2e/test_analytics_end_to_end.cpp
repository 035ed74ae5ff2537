// The whole program headless against local services on 127.0.0.1: the
// exchange rates, the product-analytics batch API and the maker's analytics
// endpoint, first without consent, then with it in a later run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Cubeflow.h"
#include "support/BinaryRuns.h"
#include "support/ProductAnalyticsServers.h"
#include "support/RatesServer.h"

namespace fs = std::filesystem;
using analytics_test::BatchServer;
using analytics_test::Json;
using analytics_test::RatesServer;

namespace {

// Runs the cubeflow binary through a shell and compares what it says of a run (a trace of JSON
// lines and a log on standard error) with what the fixture's local servers received. Run builds
// the command line from those servers and one data folder, so a later run in the same test starts
// from what the earlier one left on disk. The first test depends on that to follow consent over
// two runs. The second fills the upload queues against a dead address, then empties them with the
// analytics-queue tool.
constexpr const char* kApiKey = "9d280104d08226a63dc4ed20366798c3";
constexpr const char* kAccessKey = "c0e8acab45d3418bcfcef6bc51ae6375";

// A file that is not there gives an empty list, since the first getline fails. A line that is not
// JSON, even an empty one, throws from parse and so fails the test.
std::vector<Json> ReadTrace(const fs::path& path) {
  std::vector<Json> events;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) events.push_back(Json::parse(line));
  return events;
}

class AnalyticsEndToEnd : public ::testing::Test {
 protected:
  // The folder is removed first because a process id can come round again and find the leavings of
  // a killed run. The two keys written here are the ones the tests later look for in requests and
  // output.
  AnalyticsEndToEnd() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    binary_runs::CopyResources(dir / "resources", kApiKey,
                               Json{{"rates base address", ""}, {"rates access key", kAccessKey}});
  }
  ~AnalyticsEndToEnd() override { fs::remove_all(dir); }

  // One headless run of cubeflow against the three services; answers its
  // exit code, its trace in `trace` and its log in `err`.
  int Run(const std::string& name, const std::string& extra, std::vector<Json>& trace, std::string& err) {
    // The run's name keeps traces and logs apart, while the data folder is shared: the test reads
    // first.jsonl again by its name.
    const fs::path tracePath = dir / (name + ".jsonl");
    const fs::path errPath = dir / (name + ".err");
    // extra is pasted in as shell text, so a caller must quote its own JSON. The fixed seed and
    // autoplay keep the play the same from run to run.
    const std::string command = CubeflowCommand() +
                                " --headless --autoplay miss --game-seconds 130 --seed 3 --data-dir " +
                                (dir / "data").string() + " --resources " + (dir / "resources").string() +
                                " --analytics-endpoint " + product.Url() + " --maker-analytics-endpoint " +
                                maker.Url() + " --rates-endpoint " + rates.BaseUrl() + " --trace " +
                                tracePath.string() + " " + extra + " >/dev/null 2>" + errPath.string();
    // system returns only when the command has ended, so both files are complete when read. Its
    // result is a wait status, not an exit code: a plain exit with 1 arrives as 256 and is
    // unpacked below.
    const int status = std::system(command.c_str());
    trace = ReadTrace(tracePath);
    err = ReadFile(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Keeps trace order and duplicates, so the result can be compared whole with what a server
  // accepted. Records marked "analytics_call" are another kind and are not picked up.
  static std::vector<std::string> GameEvents(const std::vector<Json>& trace) {
    std::vector<std::string> names;
    for (const Json& e : trace) {
      if (e["ev"] == "analytics") names.push_back(e["event"]);
    }
    return names;
  }

  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("cubeflow-e2e-" + std::to_string(::getpid()));
  RatesServer rates{kAccessKey, Json::parse(R"({"USD": 1.08, "GBP": 0.86})")};
  BatchServer product;
  BatchServer maker;
};

TEST_F(AnalyticsEndToEnd, ConsentDecidesWhatReachesTheProductServerNowAndLater) {
  std::vector<Json> trace;
  std::string err;

  // No consent: the maker's analytics only.
  ASSERT_EQ(Run("first", "", trace, err), 0) << err;
  // Without this check, an empty list at the product server could merely mean that the game had
  // produced no events.
  ASSERT_FALSE(GameEvents(trace).empty());
  EXPECT_TRUE(product.Requests().empty());
  // Anything the file holds after the first 36 characters, such as a line break, is left out of
  // the comparison. The id is read before the second run, so the last check of this test also
  // shows that it stays the same.
  const std::string userId = ReadFile(dir / "data" / "kestrune-user-id").substr(0, 36);
  auto makerEvents = maker.Accepted();
  ASSERT_FALSE(makerEvents.empty());
  EXPECT_EQ(makerEvents[0]["name"], "init");
  EXPECT_EQ(makerEvents[0]["params"], Json::array({"not personalized"}));
  for (const Json& event : makerEvents) {
    EXPECT_EQ(event["user_id"], userId);
    EXPECT_TRUE(event["time"].is_number_integer());
    EXPECT_TRUE(event["event_id"].is_string());
  }
  // The day's rates were asked for with the key, which no line shows.
  ASSERT_EQ(rates.Requests().size(), 1u);
  EXPECT_EQ(rates.Requests()[0].accessKey, kAccessKey);
  EXPECT_EQ(err.find(kAccessKey), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "first.jsonl").find(kAccessKey), std::string::npos);
  EXPECT_NE(err.find("LOADING: CurrencyConverter for date " + rates.Requests()[0].day), std::string::npos);

  // Consent in a later run: that run's game events, with the token store's
  // key and the playing days; nothing of the first run.
  const std::string forget = CubeflowCommand() + " prefs --data-dir " + (dir / "data").string() +
                             " --forget-consent >/dev/null 2>&1";
  // Works on the same data folder as the runs, so it has to finish before the second one starts.
  ASSERT_EQ(std::system(forget.c_str()), 0);
  // The single quotes make the JSON one shell word. trace and err are replaced here, and from now
  // on describe the second run only.
  ASSERT_EQ(Run("second", R"(--consent '{"showPersonalized":"1","isEuUser":"1"}')", trace, err), 0) << err;
  const auto requests = product.Requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) EXPECT_EQ(request.json["api_key"], kApiKey);
  std::vector<std::string> gameEvents;
  bool playingDays = false;
  bool revenue = false;
  // Sorts what arrived into revenue, "$identify" and game events. Only the last group has a
  // counterpart in GameEvents, so the other two must stay out of the list compared below.
  for (const Json& event : product.Accepted()) {
    const std::string type = event["event_type"];
    if (type == "revenue_amount") {
      revenue = true;
      playingDays = event["user_properties"]["$set"].contains("playing_days");
    } else if (type != "$identify") {
      gameEvents.push_back(type);
    }
  }
  // Compares order and number too: a lost event, a repeated one or one left over from the first
  // run would each fail here.
  EXPECT_EQ(gameEvents, GameEvents(trace));
  // Stamped with the run's simulated time: as far apart as in the game.
  double traceStart = -1, traceOver = -1;
  for (const Json& e : trace) {
    if (e["ev"] != "analytics") continue;
    if (e["event"] == "StartSession" && traceStart < 0) traceStart = e["t"];
    if (e["event"] == "GameOver" && traceOver < 0) traceOver = e["t"];
  }
  std::int64_t sentStart = -1, sentOver = -1;
  for (const Json& event : product.Accepted()) {
    if (event["event_type"] == "StartSession" && sentStart < 0) sentStart = event["time"];
    if (event["event_type"] == "GameOver" && sentOver < 0) sentOver = event["time"];
  }
  ASSERT_GT(traceOver, traceStart);
  ASSERT_GE(sentStart, 0);
  // Server times are in milliseconds, trace times in seconds: 5000 and 65200 give 60.2, which
  // passes against 60.25 in the trace. Had no GameOver arrived, sentOver would still be -1 and the
  // difference negative, which fails as well.
  EXPECT_NEAR(static_cast<double>(sentOver - sentStart) / 1000.0, traceOver - traceStart, 0.1);
  EXPECT_TRUE(revenue) << "an interstitial's impression";
  EXPECT_TRUE(playingDays);
  // The maker's server has been collecting over both runs, so the newest event is at the back.
  makerEvents = maker.Accepted();
  EXPECT_EQ(makerEvents.back()["params"], Json::array({"personalized"}));
  EXPECT_EQ(makerEvents.back()["user_id"], userId);

  // Every call on a back-end is in the trace.
  std::vector<std::string> calls;
  for (const Json& e : trace) {
    if (e["ev"] == "analytics_call") calls.push_back(e["network"].get<std::string>() + " " + e["op"].get<std::string>());
  }
  // Guards the two fixed positions read next. The revenue call is searched for instead, since its
  // place depends on the play.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "Amplitude Init");
  EXPECT_EQ(calls[1], "Kestrune Init");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "Amplitude TrackRevenue"), calls.end());
}

// Runs cubeflow ARGS; answers its exit code with its output in out.
int Tool(const std::string& args, std::string& out) {
  // Standard error is dropped, so out holds standard output alone and can be compared as a whole.
  ShellRun run = RunShell(CubeflowCommand() + " " + args + " 2>/dev/null");
  out = std::move(run.out);
  return run.code;
}

std::size_t LineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(AnalyticsEndToEnd, QueueToolUploadsWhatARunLeftAndSaysHowMuch) {
  // A run whose endpoints cannot be reached leaves both queues full.
  const std::string data = (dir / "data").string();
  // An address where nothing is expected to listen, so that uploads fail and the events stay on
  // disk.
  const std::string unreachable = "http://127.0.0.1:1/batch";
  const std::string run = CubeflowCommand() +
                          " --headless --autoplay miss --game-seconds 130 --seed 3 --data-dir " + data +
                          " --resources " + (dir / "resources").string() + " --analytics-endpoint " + unreachable +
                          " --maker-analytics-endpoint " + unreachable +
                          R"( --consent '{"showPersonalized":"1","isEuUser":"1"}' >/dev/null 2>&1)";
  ASSERT_EQ(std::system(run.c_str()), 0);

  struct Queue {
    const char* name;
    BatchServer& server;
  };
  // Both queues were filled by the one run above, and each is listed, uploaded and listed again
  // against its own server.
  for (const Queue& queue : {Queue{"product", product}, Queue{"maker", maker}}) {
    SCOPED_TRACE(queue.name);
    std::string listed;
    ASSERT_EQ(Tool(std::string("analytics-queue --queue ") + queue.name + " --data-dir " + data, listed), 0);
    // One line is one event. The count has to be taken before the upload, which empties the queue.
    const std::size_t queued = LineCount(listed);
    ASSERT_GT(queued, 0u);

    // A password in the endpoint is used, never shown.
    std::string withPassword = queue.server.Url();
    withPassword.insert(withPassword.find("://") + 3, "user:secret@");
    std::string report;
    EXPECT_EQ(Tool(std::string("analytics-queue --upload --queue ") + queue.name + " --data-dir " + data +
                       " --resources " + (dir / "resources").string() + " --endpoint " + withPassword,
                   report),
              0);
    // The whole report is compared, with the address as it was before the password went in, so a
    // leaked password would fail here.
    EXPECT_EQ(report, "sent " + std::to_string(queued) + " events to " + queue.server.Url() + ", 0 left in the queue\n");
    const auto accepted = queue.server.Accepted();
    ASSERT_EQ(accepted.size(), queued);
    // The listing shows an event just as it is sent, and the first one listed is the first
    // delivered.
    EXPECT_EQ(Json::parse(listed.substr(0, listed.find('\n'))), accepted.front());
    if (std::string(queue.name) == "product") {
      for (const auto& request : queue.server.Requests()) EXPECT_EQ(request.json["api_key"], kApiKey);
    }
    ASSERT_EQ(Tool(std::string("analytics-queue --queue ") + queue.name + " --data-dir " + data, listed), 0);
    EXPECT_EQ(listed, "");
  }
  // Nothing left to send, and no endpoint known: said, and exit 1.
  std::string report;
  // An empty queue is no failure: sending 0 events still exits with 0.
  EXPECT_EQ(Tool("analytics-queue --upload --data-dir " + data + " --resources " + (dir / "resources").string() +
                     " --endpoint " + product.Url(),
                 report),
            0);
  EXPECT_EQ(report, "sent 0 events to " + product.Url() + ", 0 left in the queue\n");
  EXPECT_EQ(Tool("analytics-queue --upload --queue maker --data-dir " + data + " --resources " +
                     (dir / "resources").string(),
                 report),
            1);
}

}  // namespace

#pragma once
// Headless runs of the real cubeflow binary against local analytics servers:
// a data directory and a resources folder with a product-analytics key, runs
// that end by themselves or are killed, and the analytics events their traces
// show, to compare with what a server accepted.
//
// Index: settings of the runs (kConsent, kApiKey); reading traces and
// comparing them with what a server took (TracedAnalytics, Deliveries,
// Missing, Surplus); a resources folder (CopyResources); the fixture
// (BinaryRunTest).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "support/Cubeflow.h"
#include "support/ReadFile.h"

#include "tests/support/TextLines.h"

namespace binary_runs {

namespace fs = std::filesystem;
using engine::Json;

// Personalised ads allowed, so the product analytics starts.
inline constexpr const char* kConsent = R"({"showPersonalized":"1","isEuUser":"0","userAge":"25"})";
inline constexpr const char* kApiKey = "5a8d3c1e7b2f49a0b6e4d2c8f1a3e7b9";

// The "analytics" events of a trace, as event type and properties. A run
// killed while writing leaves at most its last line cut short; every other
// line must be whole.
inline std::vector<Json> TracedAnalytics(const fs::path& trace) {
  std::vector<Json> events;
  std::ifstream in(trace);
  std::string line;
  bool cut = false;
  while (std::getline(in, line)) {
    EXPECT_FALSE(cut) << trace << ": a line that is not JSON before the last one";
    const Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded()) {
      cut = true;
      continue;
    }
    if (parsed.value("ev", "") == "analytics") {
      events.push_back(Json{{"event_type", parsed["event"]}, {"event_properties", parsed["props"]}});
    }
  }
  return events;
}

// The events a server took, once each: by insert_id, with how often an id
// came again (a batch sent again after a run died before it learnt the
// answer).
struct Delivered {
  std::map<std::string, Json> byInsertId;
  std::size_t redelivered = 0;
};

inline Delivered Deliveries(const std::vector<Json>& accepted) {
  Delivered d;
  for (const Json& event : accepted) {
    const std::string id = event.value("insert_id", "");
    EXPECT_FALSE(id.empty()) << event.dump();
    const auto [it, fresh] = d.byInsertId.emplace(id, event);
    if (!fresh) {
      ++d.redelivered;
      EXPECT_EQ(it->second, event) << "insert_id " << id << " came with another event";
    }
  }
  return d;
}

inline std::string KindOf(const Json& e) { return e["event_type"].dump() + " " + e["event_properties"].dump(); }

// How many traced events no delivered event matches (by type and properties).
inline std::size_t Missing(const std::vector<Json>& traced, const Delivered& delivered, std::string* first = nullptr) {
  std::map<std::string, long> balance;
  for (const auto& [id, event] : delivered.byInsertId) ++balance[KindOf(event)];
  std::size_t missing = 0;
  for (const Json& event : traced) {
    if (--balance[KindOf(event)] < 0) {
      if (first && missing == 0) *first = KindOf(event);
      ++missing;
    }
  }
  return missing;
}

// How many delivered events of the traced types and properties came beyond
// their traced count: an event stored twice under different insert_ids. Only
// the traces tell: two runs on the virtual clock date their events from
// their real start, so identical events of two runs may share a time and a
// session. For runs that end by themselves (a killed run loses the buffered
// end of its trace).
inline std::size_t Surplus(const std::vector<Json>& traced, const Delivered& delivered, std::string* first = nullptr) {
  std::map<std::string, long> balance;
  for (const Json& event : traced) --balance[KindOf(event)];
  std::size_t surplus = 0;
  for (const auto& [id, event] : delivered.byInsertId) {
    const auto it = balance.find(KindOf(event));
    if (it == balance.end() || ++it->second <= 0) continue;
    if (first && surplus == 0) *first = it->first;
    ++surplus;
  }
  return surplus;
}

// The shipped resources copied to `to`, with apiKey as the token store's
// product-analytics key (for this build's platform too) and `rates` as the
// rates service's settings.
inline void CopyResources(const fs::path& to, const std::string& apiKey, const Json& rates) {
  fs::copy(fs::path(CUBEFLOW_SOURCE_DIR) / "resources", to, fs::copy_options::recursive);
  Json settings = Json::parse(ReadFile(to / "KestruneIDSettings.json"));
  Json& document = settings["JsonString"];
  document["params"]["amplitude"] = apiKey;
  for (Json& platform : document["platforms"]) platform["params"]["amplitude"] = apiKey;
  std::ofstream(to / "KestruneIDSettings.json") << settings.dump(2);
  std::ofstream(to / "CurrencyConverter.json") << rates.dump();
}

// A data directory and a resources folder whose token store has a
// product-analytics key and whose rates service is off.
class BinaryRunTest : public ::testing::Test {
 protected:
  BinaryRunTest() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir = fs::temp_directory_path() / ("cubeflow-binary-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir / "traces");
    CopyResources(dir / "resources", kApiKey, Json{{"rates base address", ""}});
  }
  ~BinaryRunTest() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path Data() const { return dir / "data"; }
  fs::path Trace(int run) const { return dir / "traces" / (std::to_string(run) + ".jsonl"); }

  // The command line of a headless run with its own trace.
  std::string Command(int run, const std::string& endpoint, const std::string& play) const {
    return CubeflowCommand() + " --headless " + play + " --seed " + std::to_string(run + 1) +
           " --data-dir " + Data().string() + " --resources " + (dir / "resources").string() +
           " --analytics-endpoint " + endpoint + " --consent '" + kConsent + "' --trace " + Trace(run).string() +
           " >/dev/null 2>>" + (dir / "err.txt").string();
  }

  // Starts a command; answers its process id.
  static pid_t Start(const std::string& command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }

  // Runs a command to its end; answers its exit code, -1 when it did not exit.
  static int Run(const std::string& command) {
    const pid_t pid = Start(command);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Runs a command and kills it with SIGKILL after delay, unless it ended.
  static void RunAndKill(const std::string& command, std::chrono::milliseconds delay) {
    const pid_t pid = Start(command);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }

  // The lines `cubeflow TOOL ARGS --data-dir DATA` prints; its exit code in code.
  std::vector<std::string> Tool(const std::string& tool, int& code) const {
    const std::string command = CubeflowCommand() + " " + tool + " --data-dir " + Data().string() +
                                " 2>>" + (dir / "err.txt").string();
    const ShellRun run = RunShell(command);
    code = run.code;
    return Lines(run.out);
  }

  // Events still queued in the data directory.
  std::size_t Queued() const {
    int code = 0;
    const auto lines = Tool("analytics-queue", code);
    EXPECT_EQ(code, 0) << ReadFile(dir / "err.txt");
    return lines.size();
  }

  // Short idle runs, numbered from `runs` on, that upload what is queued at
  // their end: one, and more (three at most) while events are left.
  void Drain(const std::string& endpoint, int& runs) const {
    for (int drain = 0; drain < 3 && (drain == 0 || Queued() > 0); ++drain, ++runs) {
      ASSERT_EQ(Run(Command(runs, endpoint, "--autoplay idle --game-seconds 2")), 0) << ReadFile(dir / "err.txt");
    }
  }

  // `count` runs of `play` (flags other than --game-seconds, which this
  // sets), each killed with SIGKILL 5 to 200 ms after its start (the delays
  // drawn from `seed`) unless it ended, and each followed by Drain; answers
  // how many runs it made, numbered from 0. On a busy machine the uploads
  // fall behind a headless run's play, and a full event queue drops its
  // oldest events by design; so each run plays at most 30000 s (about 4,000
  // queued events, under the queue's 10,000) and what it left is sent before
  // the next one starts.
  int KillRuns(int count, unsigned seed, const std::string& endpoint, const std::string& play) const {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(5, 200);
    int runs = 0;
    for (int killed = 0; killed < count && !HasFatalFailure(); ++killed) {
      RunAndKill(Command(runs++, endpoint, play + " --game-seconds 30000"), std::chrono::milliseconds(delayMs(random)));
      if (!HasFatalFailure()) Drain(endpoint, runs);
    }
    return runs;
  }

  // Every traced analytics event of the runs so far.
  std::vector<Json> AllTraced(int runs) const {
    std::vector<Json> all;
    for (int run = 0; run < runs; ++run) {
      const auto events = TracedAnalytics(Trace(run));
      all.insert(all.end(), events.begin(), events.end());
    }
    return all;
  }

  fs::path dir;
};

}  // namespace binary_runs

// The analytics queues beside each other: the maker's analytics client (its
// wire format, its endpoint failing, events kept across runs), the hold on a
// run's product-analytics events until the client is initialised, and
// cubeflow analytics-queue --queue, which lists what the next run sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/AnalyticsQueueCommand.h"
#include "platform/analytics/ProductAnalytics.h"
#include "platform/analytics/QueueSnapshot.h"
#include "platform/kestrune/MakerAnalytics.h"
#include "support/LogCapture.h"
#include "support/ProductAnalyticsServers.h"
#include "support/SqliteScript.h"
#include "support/ToolCommand.h"

namespace fs = std::filesystem;
using analytics_test::BatchServer;
using analytics_test::Json;
using analytics_test::ScriptedServer;
using analytics_test::WaitUntil;
using platform::analytics::ClientOptions;
using platform::analytics::ProductAnalytics;
using platform::kestrune::MakerAnalytics;

namespace {

constexpr std::int64_t kStartMs = 1'800'000'000'000;

class AnalyticsQueuesTest : public ::testing::Test {
 protected:
  AnalyticsQueuesTest() { fs::create_directories(dir); }
  ~AnalyticsQueuesTest() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  ClientOptions Fast() {
    ClientOptions options;
    options.nowMs = [this] { return now.load(); };
    options.backoffBase = std::chrono::milliseconds(5);
    options.backoffMax = std::chrono::milliseconds(40);
    options.flushInterval = std::chrono::hours(1);
    options.requestTimeoutSeconds = 1;
    return options;
  }
  std::unique_ptr<MakerAnalytics> Maker(const std::string& endpoint) {
    auto client = std::make_unique<MakerAnalytics>(Fast());
    client->Configure(dir, endpoint);
    return client;
  }
  std::unique_ptr<ProductAnalytics> Product() {
    auto client = std::make_unique<ProductAnalytics>(Fast());
    client->Configure(dir, "");
    return client;
  }
  // The events the queue command lists.
  std::vector<Json> Listed(const std::string& queue) {
    std::string out;
    EXPECT_EQ(RunToolCommand(&RunAnalyticsQueueCommand, {"--queue", queue, "--data-dir", dir.string()}, out), 0);
    std::vector<Json> lines;
    for (std::size_t start = 0; start < out.size();) {
      const std::size_t end = out.find('\n', start);
      lines.push_back(Json::parse(out.substr(start, end - start)));
      start = end + 1;
    }
    return lines;
  }

  fs::path dir = fs::temp_directory_path() / ("cubeflow-queues-" + std::to_string(::getpid()));
  std::atomic<std::int64_t> now{kStartMs};
  LogCapture log;
};

TEST_F(AnalyticsQueuesTest, MakerBatchesCarryEachEventWithItsUserTimeAndId) {
  BatchServer server;
  auto maker = Maker(server.Url());
  maker->LogEvent({"init", "personalized"}, "user-1");
  now += 25;
  maker->LogEvent({"level", "3", "win", "4", "5"}, "user-1");
  maker->LogEvent({""}, "user-1");
  maker->LogEvent({}, "user-1");
  maker->Flush();
  ASSERT_TRUE(WaitUntil([&] { return maker->QueuedEvents() == 0; }));

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].contentType, "application/json");
  const Json& body = requests[0].json;
  EXPECT_EQ(body["sent_at"], kStartMs + 25);
  const Json& events = body["events"];
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["name"], "init");
  EXPECT_EQ(events[0]["params"], Json::array({"personalized"}));
  EXPECT_EQ(events[0]["time"], kStartMs);
  EXPECT_EQ(events[1]["name"], "level");
  EXPECT_EQ(events[1]["params"], Json::array({"3", "win", "4", "5"}));
  EXPECT_EQ(events[1]["time"], kStartMs + 25);
  std::set<std::string> ids;
  for (const Json& event : events) {
    EXPECT_EQ(event["user_id"], "user-1");
    ids.insert(event["event_id"].get<std::string>());
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 36u);
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "MakerAnalytics: an event without a name is not logged"));
}

// Events stay queued across a run without an endpoint and through an endpoint
// that answers garbage, hangs or fails: none is lost or sent twice, and the
// failure is one warning when it starts and one with the count when it ends.
TEST_F(AnalyticsQueuesTest, MakerEventsOutliveRunsAndFailingEndpoints) {
  {
    auto maker = Maker("");
    for (const char* name : {"A", "B", "C"}) maker->LogEvent({name}, "u");
  }
  EXPECT_EQ(Listed("maker").size(), 3u);
  ScriptedServer server({ScriptedServer::Mode::Garbage, ScriptedServer::Mode::Silent, ScriptedServer::Mode::Garbage});
  LogCapture warnings(engine::LogType::Warning);
  auto maker = Maker(server.Url());
  maker->LogEvent({"D"}, "u");
  maker->Flush();
  // The uploader says it worked again after it has emptied the queue.
  ASSERT_TRUE(WaitUntil([&] { return maker->QueuedEvents() == 0 && warnings.Count() >= 2; }));
  const auto accepted = server.Accepted();
  ASSERT_EQ(accepted.size(), 1u);
  const Json body = Json::parse(accepted[0]);
  std::vector<std::string> names;
  for (const Json& event : body["events"]) names.push_back(event["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(warnings.Count(), 2u);
  EXPECT_TRUE(warnings.AnyContains("MakerAnalytics: upload failed ("));
  EXPECT_TRUE(warnings.AnyContains("MakerAnalytics: upload failed: 3 times in all, then it worked again"));
}

// A run's product events wait for Init; the next start drops them when the
// run ended without it, and keeps them when it had it.
TEST_F(AnalyticsQueuesTest, ProductEventsOfARunWithoutInitAreDroppedAtTheNextStart) {
  {
    ProductAnalytics client(Fast());
    client.LogEvent("BeforeConfigure");
    client.Configure(dir, "");
    client.LogEvent("NoConsent");
    client.Configure(dir, "");  // a second Configure in the same run keeps them
    EXPECT_EQ(client.QueuedEvents(), 2u);
  }
  EXPECT_TRUE(Listed("product").empty());
  {
    auto client = Product();
    EXPECT_EQ(client->QueuedEvents(), 0u);
    EXPECT_TRUE(log.Has(engine::LogType::Info, "dropped 2 events of an earlier run"));
    client->LogEvent("Consent");
    client->Init("key");
    client->LogEvent("AfterInit");
  }
  {
    auto client = Product();
    EXPECT_EQ(client->QueuedEvents(), 2u);
    client->LogEvent("Later");
  }
  // The later run never had Init: its own event goes, the released ones stay.
  std::vector<std::string> types;
  for (const Json& event : Listed("product")) types.push_back(event["event_type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"Consent", "AfterInit"}));
  EXPECT_EQ(Product()->QueuedEvents(), 2u);
}

// A queue file changed by another hand: three events A, B, C, then the
// statement. The queue command lists what the next run sends, which leaves
// the queue empty.
struct StoredQueueCase {
  const char* name;
  bool maker;
  const char* sql;
  std::vector<std::string> sent;
};

void PrintTo(const StoredQueueCase& c, std::ostream* os) { *os << c.name; }

class StoredQueueTest : public AnalyticsQueuesTest, public ::testing::WithParamInterface<StoredQueueCase> {};

std::vector<std::string> NamesOf(const std::vector<Json>& events) {
  std::vector<std::string> names;
  for (const Json& event : events) names.push_back(event.contains("name") ? event["name"] : event["event_type"]);
  return names;
}

TEST_P(StoredQueueTest, IsListedAsTheNextRunSendsIt) {
  const StoredQueueCase& c = GetParam();
  const std::string queue = c.maker ? "maker" : "product";
  for (const char* name : {"A", "B", "C"}) {
    if (c.maker) {
      Maker("")->LogEvent({name}, "u");
    } else {
      auto client = Product();
      client->Init("key");
      client->LogEvent(name);
    }
  }
  const fs::path file = (c.maker ? MakerAnalytics::kQueueFile : ProductAnalytics::kQueueFile).In(dir);
  ASSERT_EQ(RunSql(file, c.sql), "");
  EXPECT_EQ(NamesOf(Listed(queue)), c.sent);

  BatchServer server;
  if (c.maker) {
    auto maker = Maker(server.Url());
    maker->Flush();
    EXPECT_TRUE(WaitUntil([&] { return maker->QueuedEvents() == 0; }));
  } else {
    ProductAnalytics client(Fast());
    client.Configure(dir, server.Url());
    client.Init("key");
    client.Flush();
    EXPECT_TRUE(WaitUntil([&] { return client.QueuedEvents() == 0; }));
  }
  EXPECT_EQ(NamesOf(server.Accepted()), c.sent);
  EXPECT_TRUE(Listed(queue).empty());
}

const std::vector<std::string> kAbc = {"A", "B", "C"};

INSTANTIATE_TEST_SUITE_P(
    Files, StoredQueueTest,
    ::testing::Values(
        // Stored ids are any integers, never taken for rows in memory.
        StoredQueueCase{"NegativeIds", false, "UPDATE events SET id = id - 10", kAbc},
        StoredQueueCase{"NegativeIdsOfTheMaker", true, "UPDATE events SET id = id - 10", kAbc},
        // A held run's rows from the first id it names; a mark that names no
        // id holds nothing.
        StoredQueueCase{"HeldFromAnId", false,
                        "INSERT OR REPLACE INTO meta VALUES ('held_from', '2'), ('held_run', 'ended')", {"A"}},
        StoredQueueCase{"HeldFromANegativeId", false,
                        "UPDATE events SET id = id - 10; INSERT OR REPLACE INTO meta VALUES ('held_from', '-8')", {"A"}},
        StoredQueueCase{"HeldFromEmpty", false,
                        "INSERT OR REPLACE INTO meta VALUES ('held_from', ''), ('held_run', 'ended')", kAbc},
        StoredQueueCase{"HeldFromNotANumber", false, "INSERT OR REPLACE INTO meta VALUES ('held_from', '2 events')",
                        kAbc},
        StoredQueueCase{"HeldFromBytes", false, "INSERT OR REPLACE INTO meta VALUES ('held_from', x'32')", kAbc},
        StoredQueueCase{"HeldWithoutARun", false, "INSERT OR REPLACE INTO meta VALUES ('held_from', '3')", {"A", "B"}},
        // A stored text that goes on past a NUL byte is damaged, not the
        // object before it.
        StoredQueueCase{"TextPastANulByteInTheMakersQueue", true,
                        "UPDATE events SET body = body || char(0) || '}' WHERE id = 2", {"A", "C"}},
        StoredQueueCase{"HeldWithoutARunInTheMakersQueue", true,
                        "INSERT OR REPLACE INTO meta VALUES ('held_from', '3')", {"A", "B"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalyticsQueuesTest, QueueCommandTakesOnlyProductOrMaker) {
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--queue"}, {"--queue", "both"}, {"--queue", "maker", "--queue", "product"}}) {
    std::string out;
    EXPECT_EQ(RunToolCommand(&RunAnalyticsQueueCommand, bad, out), 2) << bad.back();
  }
}

}  // namespace

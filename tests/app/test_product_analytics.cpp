/*
 * Runs the product-analytics client against local HTTP endpoints that accept, refuse, garble or
 * ignore its uploads, and checks what arrives, what stays in the queue on disk and what the log
 * says. A typical test opens a client on the fixture's temporary directory, sets the key with
 * Init, logs events, calls Flush and then compares the events the server accepted with those
 * logged. Uploads run beside the test, so results are polled with WaitUntil unless Shutdown has
 * already returned. The queue file outlives its client: tests close one client before they open
 * the next, or before the queue command reads the same directory. The later tests damage that file
 * or give it a foreign schema, to check that a fresh queue starts and the old bytes are kept
 * aside.
 */
#include "platform/analytics/ProductAnalytics.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/AnalyticsQueueCommand.h"
#include "engine/Clock.h"
#include "engine/Log.h"
#include "engine/Services.h"
#include "platform/analytics/EventQueue.h"
#include "platform/analytics/QueueSnapshot.h"
#include "support/ProductAnalyticsServers.h"
#include "support/ReadFile.h"
#include "support/SqliteScript.h"
#include "support/ToolCommand.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

namespace fs = std::filesystem;
using analytics_test::Answer;
using analytics_test::BatchServer;
using analytics_test::Json;
using analytics_test::ScriptedServer;
using analytics_test::WaitUntil;
using platform::analytics::ProductAnalytics;
using platform::analytics::ProductAnalyticsOptions;

namespace {

// The local endpoint needs cpp-httplib's library and its pkg-config flags.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
TEST(ProductAnalytics, LocalEndpointIsLinked) {
  // One failing test stands in for the whole suite here, so a build lacking the library turns red
  // instead of passing with these tests silently absent.
  FAIL() << "cubeflow_tests is built without cpp-httplib (pkg-config cpp-httplib); the analytics tests cannot run";
}
#else

// Tests search the log, the queue command's output and the files of the data directory for this
// text, so it has to be a string that would not turn up there by chance.
constexpr const char* kKey = "test-key-5f3a9c";
// Milliseconds, as the client's nowMs returns them. The clock stands still until a test moves it,
// so expected times can be written as this value plus an exact offset.
constexpr std::int64_t kStartMs = 1'700'000'000'000;

// An event without a type becomes an empty string here rather than an exception, so it shows up in
// the failed comparison. Order and repeats are kept, which lets one comparison with a list of
// names catch lost, doubled and reordered events.
std::vector<std::string> Types(const std::vector<Json>& events) {
  std::vector<std::string> types;
  for (const Json& event : events) types.push_back(event.value("event_type", ""));
  return types;
}

// Counts up from `from`, which is included: Numbered("E", 5, 3) gives E3, E4, E5, E6, E7.
std::vector<std::string> Numbered(const std::string& prefix, int count, int from = 0) {
  std::vector<std::string> names;
  for (int i = from; i < from + count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}


// Runs the analytics-queue command; answers its exit code with its output.
int RunQueueCommand(std::vector<std::string> args, std::string& out) {
  return RunToolCommand(&RunAnalyticsQueueCommand, std::move(args), out);
}

// State shared by the tests: a temporary directory, a clock moved by hand and a capture of the
// log. The options from Fast hold a pointer to the fixture through nowMs, so a client must not
// outlive it; clients here are locals of the test bodies. The clock is atomic because a test may
// move it while another thread reads it.
class ProductAnalyticsTest : public ::testing::Test {
 protected:
  // Short waits so retries take milliseconds; uploads only when asked.
  ProductAnalyticsOptions Fast() {
    ProductAnalyticsOptions options;
    options.nowMs = [this] { return now_.load(); };
    options.backoffBase = std::chrono::milliseconds(5);
    options.backoffMax = std::chrono::milliseconds(40);
    // The Retry-After cases spell out this 10 ms and the 5 ms of backoffBase in the log lines they
    // expect, so a change to either value here has to be made there too.
    options.throttleWait = std::chrono::milliseconds(10);
    // An hour rules out uploads by the timer during a test. The trigger by event count remains:
    // ThirtyQueuedEventsStartAnUpload depends on it, and BatchLimitTest raises flushAfterEvents to
    // keep it away.
    options.flushInterval = std::chrono::hours(1);
    options.requestTimeoutSeconds = 5;
    return options;
  }

  // Configure has already run when this returns, but Init has not, so the caller decides when the
  // key is set. An empty endpoint gives a client that only queues. The pointer lets a test call
  // reset() to close the queue before something else opens it.
  std::unique_ptr<ProductAnalytics> Client(const std::string& endpoint, ProductAnalyticsOptions options) {
    auto client = std::make_unique<ProductAnalytics>(std::move(options));
    client->Configure(dir_, endpoint);
    return client;
  }
  std::unique_ptr<ProductAnalytics> Client(const std::string& endpoint) { return Client(endpoint, Fast()); }

  TempDir temp_{"cubeflow-analytics"};
  // Initialised from temp_, so it must stay declared after it: members are constructed in the
  // order of declaration.
  const fs::path dir_ = temp_.path();
  std::atomic<std::int64_t> now_{kStartMs};
  LogCapture log_;
};

// The clock moves 10 ms between groups of calls, so the times show that an event is stamped when
// it is logged, not when it is sent. The first $identify gets +10, StartSession +20, GameOver and
// the second $identify +30, the revenue +40. The session id stays at the moment of Init, which is
// +0, for all five.
TEST_F(ProductAnalyticsTest, BatchCarriesEveryCallInOrderAsTheApiExpects) {
  BatchServer server;
  auto client = Client(server.Url());
  client->SetUserId("player-7");
  client->Init(kKey);
  now_ += 10;
  client->SetUserProperties(Json{{"FullReferrerString", "utm_source=store"}});
  now_ += 10;
  client->LogEvent("StartSession");
  now_ += 10;
  client->LogEvent("GameOver", Json{{"Level", 4}, {"Progress", 0.25f}});
  client->SetUserProperty("playing_days", 2);
  now_ += 10;
  client->LogRevenue("gems_100", 3, 1.5);
  client->Flush();
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedEvents() == 0; }));

  const auto requests = server.Requests();
  // Five events are below the count that starts an upload and the timer is an hour away, so the
  // single Flush has to account for one request with everything in it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].contentType, "application/json");
  const Json& body = requests[0].json;
  ASSERT_TRUE(body.is_object()) << requests[0].body;
  EXPECT_EQ(body.begin().key(), "api_key");
  EXPECT_EQ(body["api_key"], kKey);
  const Json& events = body["events"];
  EXPECT_EQ(Types(events.get<std::vector<Json>>()),
            (std::vector<std::string>{"$identify", "StartSession", "GameOver", "$identify", "revenue_amount"}));

  std::set<std::string> insertIds;
  for (const Json& event : events) {
    EXPECT_EQ(event["device_id"], client->DeviceId());
    EXPECT_EQ(event["user_id"], "player-7");
    EXPECT_TRUE(event["time"].is_number_integer());
    EXPECT_EQ(event["session_id"], kStartMs);
    ASSERT_TRUE(event["insert_id"].is_string());
    insertIds.insert(event["insert_id"].get<std::string>());
    EXPECT_TRUE(event["event_properties"].is_object());
    EXPECT_TRUE(event["user_properties"].is_object());
  }
  EXPECT_EQ(insertIds.size(), events.size());
  EXPECT_FALSE(client->DeviceId().empty());

  EXPECT_EQ(events[0]["user_properties"], (Json{{"$set", {{"FullReferrerString", "utm_source=store"}}}}));
  EXPECT_EQ(events[0]["time"], kStartMs + 10);
  EXPECT_EQ(events[1]["event_properties"], Json::object());
  EXPECT_EQ(events[1]["time"], kStartMs + 20);
  EXPECT_EQ(events[2]["event_properties"]["Level"], 4);
  EXPECT_TRUE(events[2]["event_properties"]["Level"].is_number_integer());
  // 0.25 has an exact binary form, so the float passed in widens to a double without a rounding
  // difference.
  EXPECT_DOUBLE_EQ(events[2]["event_properties"]["Progress"].get<double>(), 0.25);
  EXPECT_EQ(events[3]["user_properties"], (Json{{"$set", {{"playing_days", 2}}}}));
  const Json& revenue = events[4];
  EXPECT_EQ(revenue["productId"], "gems_100");
  EXPECT_EQ(revenue["quantity"], 3);
  EXPECT_DOUBLE_EQ(revenue["price"].get<double>(), 1.5);
  // The total is derived from the call's arguments: 3 items at 1.5 each make 4.5.
  EXPECT_DOUBLE_EQ(revenue["revenue"].get<double>(), 4.5);
  EXPECT_EQ(revenue["time"], kStartMs + 40);
}

// A device id that cannot be stored says why; the run goes on with a new one.
TEST_F(ProductAnalyticsTest, ADeviceIdThatCannotBeStoredSaysWhy) {
  // A directory under the name of the id file makes the write fail whatever the user's rights.
  // Permission bits would not do that for a test run as root.
  fs::create_directory(dir_ / "analytics-device-id");
  auto client = Client("");
  EXPECT_FALSE(client->DeviceId().empty());
  EXPECT_TRUE(log_.Has(engine::LogType::Warning, "ProductAnalytics: cannot store the id (cannot write " +
                                                     (dir_ / "analytics-device-id").string() + ": Is a directory)"))
      << testing::PrintToString(log_.Lines());
}

// Events logged too early must be kept and completed later. Flush without a key sends nothing,
// hence the count of 2 after it. Moving the clock 500 ms before Init separates the start of the
// session from the start of the test: AfterInit carries that later moment as its session id, while
// BeforeInit keeps -1 because no session was open when it was logged.
TEST_F(ProductAnalyticsTest, CallsBeforeConfigureAndInitAreSentOnceTheKeyIsSet) {
  BatchServer server;
  ProductAnalytics client(Fast());
  client.LogEvent("BeforeConfigure");
  client.Configure(dir_, server.Url());
  client.LogEvent("BeforeInit");
  client.Flush();
  EXPECT_EQ(client.QueuedEvents(), 2u);
  now_ += 500;
  client.Init(kKey);
  client.LogEvent("AfterInit");
  client.Flush();
  ASSERT_TRUE(WaitUntil([&] { return client.QueuedEvents() == 0; }));

  for (const auto& request : server.Requests()) EXPECT_EQ(request.json["api_key"], kKey);
  const auto accepted = server.Accepted();
  EXPECT_EQ(Types(accepted), (std::vector<std::string>{"BeforeConfigure", "BeforeInit", "AfterInit"}));
  ASSERT_EQ(accepted.size(), 3u);
  // This event was logged before the client had a directory, yet it must carry the same device id
  // that the client reports afterwards.
  EXPECT_EQ(accepted[0]["device_id"], client.DeviceId());
  EXPECT_EQ(accepted[1]["session_id"], -1);
  EXPECT_EQ(accepted[2]["session_id"], kStartMs + 500);
}

// How the client treats the answer to its first upload; later uploads get 200.
struct FirstAnswerCase {
  const char* name;
  Answer first;
  // Names the server accepts over the whole test, in order. An empty list means that the client
  // drops the batch and the queue empties without a delivery.
  std::vector<std::string> delivered;
  engine::LogType lineType;
  const char* line;  // expected in the log, or empty
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FirstAnswerCase& c, std::ostream* os) { *os << c.name; }

class FirstAnswerTest : public ProductAnalyticsTest, public ::testing::WithParamInterface<FirstAnswerCase> {};

TEST_P(FirstAnswerTest, KeepsOrDropsEventsAsTheAnswerSays) {
  const FirstAnswerCase& c = GetParam();
  // Only the first request gets the case's answer. The server is declared before the client, so
  // the client is destroyed first and still has an endpoint if it sends anything on its way out.
  BatchServer server([&](std::size_t index, const Json&) { return index == 0 ? c.first : Answer{}; });
  auto client = Client(server.Url());
  client->Init(kKey);
  for (const char* name : {"A", "B", "C", "D"}) client->LogEvent(name);
  client->Flush();
  // The uploader says what it did after doing it, so its line may come just
  // after the queue empties.
  const bool said =
      WaitUntil([&] { return client->QueuedEvents() == 0 && (!*c.line || log_.Has(c.lineType, c.line)); });
  // Checked apart from `said`, so a failure tells whether the queue got stuck or only the log line
  // is missing.
  ASSERT_EQ(client->QueuedEvents(), 0u);
  EXPECT_TRUE(said) << c.line;

  const auto accepted = server.Accepted();
  EXPECT_EQ(Types(accepted), c.delivered);
  // Retried events keep the insert_id of their first attempt, and none is
  // accepted twice.
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  std::set<std::string> firstIds;
  for (const Json& event : requests[0].json["events"]) firstIds.insert(event["insert_id"].get<std::string>());
  std::set<std::string> acceptedIds;
  for (const Json& event : accepted) {
    EXPECT_TRUE(firstIds.count(event["insert_id"].get<std::string>())) << event.dump();
    // insert() answers false for an id already in the set, so this fails when an event was
    // accepted twice. That is what would happen if a 200 with an unreadable body were taken for a
    // failure and sent again.
    EXPECT_TRUE(acceptedIds.insert(event["insert_id"].get<std::string>()).second) << event.dump();
  }
  EXPECT_FALSE(log_.AnyContains(kKey));
}

const std::vector<std::string> kAll = {"A", "B", "C", "D"};

// In InvalidListed the answer names positions in the batch, counted from 0. Of A, B, C, D it names
// 1 and 3, so B and D go, while A and C are sent again. Position 9 lies outside the batch of four
// and must count for nothing: the log line says 2 events of 4. A 400 that lists no events drops
// the whole batch, except when it refuses the key, since then the events themselves are not at
// fault.
INSTANTIATE_TEST_SUITE_P(
    Answers, FirstAnswerTest,
    ::testing::Values(
        // The first failed upload is a warning, however quiet the client is.
        FirstAnswerCase{"ServerError", {500, std::string("no store for ") + kKey}, kAll, engine::LogType::Warning,
                        "upload failed"},
        FirstAnswerCase{"Unavailable", {503, ""}, kAll, engine::LogType::Warning, "retrying in"},
        FirstAnswerCase{"Throttled", {429, R"({"code":429})"}, kAll, engine::LogType::Info, "slow down"},
        FirstAnswerCase{"GarbageWithOk", {200, "<html>\x01 not json"}, kAll, engine::LogType::Info, ""},
        FirstAnswerCase{"TooLarge", {413, ""}, kAll, engine::LogType::Info, "too large"},
        FirstAnswerCase{"InvalidListed",
                        {400, R"({"code":400,"error":"Invalid field values on some events",)"
                              R"("events_with_invalid_fields":{"time":[1]},"events_with_missing_fields":{"x":[3,9]}})"},
                        {"A", "C"},
                        engine::LogType::Warning,
                        "refused 2 events of 4 as invalid"},
        FirstAnswerCase{"InvalidUnlisted",
                        {400, R"({"code":400,"error":"Request missing required field","missing_field":"events"})"},
                        {},
                        engine::LogType::Warning,
                        "dropped the batch"},
        FirstAnswerCase{"InvalidGarbage", {400, "not json at all"}, {}, engine::LogType::Warning, "dropped the batch"},
        // The answer echoes the key; it must not reach the log.
        FirstAnswerCase{"KeyRefused",
                        {400, std::string(R"({"code":400,"error":"Invalid API key: )") + kKey + R"("})"},
                        kAll,
                        engine::LogType::Error,
                        "refused the api key"}),
    [](const ::testing::TestParamInfo<FirstAnswerCase>& info) { return std::string(info.param.name); });

// The endpoint takes at most 3 events, while the client may offer all 10. Larger requests answered
// 413 are expected, so the size is checked only for those answered 200. The accepted list must
// still run from E0 to E9, which shows that splitting neither reorders nor loses events.
TEST_F(ProductAnalyticsTest, BatchTooLargeForTheEndpointIsSplitUntilItFits) {
  BatchServer server([](std::size_t, const Json& body) {
    return body["events"].size() > 3 ? Answer{413, R"({"code":413})"} : Answer{};
  });
  auto client = Client(server.Url());
  client->Init(kKey);
  for (const std::string& name : Numbered("E", 10)) client->LogEvent(name);
  client->Flush();
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedEvents() == 0; }));
  EXPECT_EQ(Types(server.Accepted()), Numbered("E", 10));
  for (const auto& request : server.Requests()) {
    if (request.status == 200) {
      EXPECT_LE(request.json["events"].size(), 3u);
    }
  }
}

// A batch of one cannot be split any further, so a 413 is handled like a failed upload: a warning,
// a wait and another try. Three refusals and one success make the 4 requests, and the event must
// not be counted as refused.
TEST_F(ProductAnalyticsTest, OneEventTheEndpointFindsTooLargeIsKeptAndRetriedAfterABackOff) {
  BatchServer server([](std::size_t index, const Json&) {
    return index < 3 ? Answer{413, R"({"code":413})"} : Answer{};
  });
  auto client = Client(server.Url());
  client->Init(kKey);
  client->LogEvent("A");
  client->Flush();
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedEvents() == 0; }));
  EXPECT_EQ(Types(server.Accepted()), std::vector<std::string>{"A"});
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_TRUE(log_.Has(engine::LogType::Warning, "upload failed (HttpError, status 413"));
  EXPECT_EQ(client->Uploaded().refused, 0u);
}

// An answer with a Retry-After: the wait it asks for (bounded, and at least
// the back-off's base), or the client's own when the value is not a number
// of seconds.
struct RetryAfterCase {
  const char* name;
  int status;
  // The header's value exactly as sent, so cases can hold text that is no number or does not fit
  // one.
  const char* retryAfter;
  const char* line;
  // Whether the wait is the server's: nothing more is sent before it ends,
  // also not at shutdown.
  bool asked;
};

void PrintTo(const RetryAfterCase& c, std::ostream* os) { *os << c.name; }

class RetryAfterTest : public ProductAnalyticsTest, public ::testing::WithParamInterface<RetryAfterCase> {};

// Shutdown would normally make one last upload. After a wait that the server asked for it must
// not, so the server sees 1 request and the event stays queued. With the client's own short wait
// the retry goes through first, which makes 2 requests and an empty queue.
TEST_P(RetryAfterTest, WaitsAsAskedOrAsItWouldWithout) {
  const RetryAfterCase& c = GetParam();
  BatchServer server([&](std::size_t index, const Json&) {
    return index == 0 ? Answer{c.status, "{}", {{"Retry-After", c.retryAfter}}} : Answer{};
  });
  auto client = Client(server.Url());
  client->Init(kKey);
  client->LogEvent("A");
  client->Flush();
  // The log line is awaited before the queue is looked at, because in the cases with a wait set by
  // the server the queue does not empty at all.
  ASSERT_TRUE(WaitUntil([&] { return log_.AnyContains(c.line); })) << c.line;
  if (!c.asked) {
    ASSERT_TRUE(WaitUntil([&] { return client->QueuedEvents() == 0; }));
  }
  client->Shutdown();
  EXPECT_EQ(server.Requests().size(), c.asked ? 1u : 2u);
  EXPECT_EQ(client->QueuedEvents(), c.asked ? 1u : 0u);
  EXPECT_EQ(log_.AnyContains("the last upload before exit was not made: the endpoint asked to wait; 1 event stays"),
            c.asked);
}

// The longest value, about 8.6e19, does not even fit 64 bits and must end at the bound of 3600000
// ms instead of wrapping to a small wait. A date, a negative number and a fraction count as no
// number of seconds: a 429 then waits the 10 ms of throttleWait, and a 503 takes the ordinary
// back-off.
INSTANTIATE_TEST_SUITE_P(
    Answers, RetryAfterTest,
    ::testing::Values(RetryAfterCase{"Seconds", 429, "2", "slow down; waiting 2000 ms", true},
                      RetryAfterCase{"LongerThanAnHour", 429, "86400000000000000000", "waiting 3600000 ms", true},
                      RetryAfterCase{"Unavailable", 503, "7", "retrying in 7000 ms", true},
                      // Never below the back-off's base, 5 ms here.
                      RetryAfterCase{"Zero", 429, "0", "waiting 5 ms", false},
                      RetryAfterCase{"Date", 429, "Wed, 21 Oct 2026 07:28:00 GMT", "waiting 10 ms", false},
                      RetryAfterCase{"Negative", 429, "-5", "waiting 10 ms", false},
                      RetryAfterCase{"Fraction", 503, "1.5", "upload failed (HttpError, status 503", false}),
    [](const ::testing::TestParamInfo<RetryAfterCase>& info) { return std::string(info.param.name); });

struct LimitCase {
  std::size_t maxEvents;
  std::size_t maxBytes;
  std::size_t padding;  // bytes of text in each event
  int events;
  // The exact size of the fullest batch, not just an upper bound, so a client that sends
  // needlessly small batches fails as well. For 250 events with a limit of 100 the expected value
  // is 100.
  std::size_t largestBatch;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.events << " events of " << c.padding << " bytes, limits " << c.maxEvents << " events and " << c.maxBytes
      << " bytes";
}

class BatchLimitTest : public ProductAnalyticsTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(BatchLimitTest, BatchesStayWithinTheLimits) {
  const LimitCase& c = GetParam();
  BatchServer server;
  ProductAnalyticsOptions options = Fast();
  // Far above the number of events logged, so no upload starts while the loop is still adding. An
  // early one could take a partly filled queue and make the size of the batches depend on timing.
  options.flushAfterEvents = 100000;
  options.maxBatchEvents = c.maxEvents;
  options.maxBatchBytes = c.maxBytes;
  auto client = Client(server.Url(), options);
  client->Init(kKey);
  for (const std::string& name : Numbered("E", c.events)) client->LogEvent(name, Json{{"pad", std::string(c.padding, 'x')}});
  client->Flush();
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedEvents() == 0; }));
  EXPECT_EQ(Types(server.Accepted()), Numbered("E", c.events));
  std::size_t largest = 0;
  for (const auto& request : server.Requests()) {
    // The limit covers the whole request body, including the key and the wrapping around the
    // events, not just the sum of the events.
    EXPECT_LT(request.body.size(), c.maxBytes);
    largest = std::max(largest, request.json["events"].size());
  }
  EXPECT_EQ(largest, c.largestBatch);
}

INSTANTIATE_TEST_SUITE_P(Limits, BatchLimitTest,
                         ::testing::Values(LimitCase{100, 1000000, 10, 250, 100},
                                           // About 1000 bytes an event: three fit below 4000.
                                           LimitCase{100, 4000, 800, 20, 3}));

// Opting out stops new events of every kind that is called here, but leaves those already queued:
// Before is still counted by the second client and is sent once the choice is reversed. During and
// StillOut were never queued, so opting in again cannot bring them back.
TEST_F(ProductAnalyticsTest, OptOutQueuesNothingAndIsRemembered) {
  BatchServer server;
  {
    auto client = Client(server.Url());
    client->Init(kKey);
    client->LogEvent("Before");
    client->SetOptOut(true);
    client->LogEvent("During");
    client->LogEvent("During", Json{{"a", 1}});
    client->SetUserProperty("playing_days", 1);
    client->SetUserProperties(Json{{"FullReferrerString", "x"}});
    client->LogRevenue("p", 1, 0.99);
    EXPECT_EQ(client->QueuedEvents(), 1u);
  }
  auto client = Client(server.Url());
  EXPECT_TRUE(client->OptOut());
  client->LogEvent("StillOut");
  EXPECT_EQ(client->QueuedEvents(), 1u);
  client->SetOptOut(false);
  client->LogEvent("After");
  client->Init(kKey);
  client->Flush();
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedEvents() == 0; }));
  EXPECT_EQ(Types(server.Accepted()), (std::vector<std::string>{"Before", "After"}));
}

// A choice made on another thread while Configure reads the stored one is
// neither lost nor overwritten in the file: the other thread's call lands at a
// different moment of Configure in each round.
TEST_F(ProductAnalyticsTest, OptOutSetWhileConfiguringIsKept) {
  // Stores a choice of false, so that Configure has an opposite value to read in the first round.
  // The last line of the loop does the same for the next one.
  Client("")->SetOptOut(false);
  for (int round = 0; round < 300; ++round) {
    {
      ProductAnalytics client(Fast());
      std::atomic<bool> go{false};
      std::thread other([&] {
        // Spins until released, so the thread is already running when Configure starts and its
        // start-up time does not blur the delay below.
        while (!go) {
        }
        // The delay grows by 4 microseconds a round, from 0 up to 1196 in the last, which moves
        // the call step by step across the time Configure takes.
        std::this_thread::sleep_for(std::chrono::microseconds(4 * round));
        client.SetOptOut(true);
      });
      go = true;
      client.Configure(dir_, "");
      other.join();
      ASSERT_TRUE(client.OptOut()) << "round " << round;
    }
    auto later = Client("");
    // The check above saw the first client's memory. This second client, opened after the first is
    // gone, proves that the choice reached the file too.
    ASSERT_TRUE(later->OptOut()) << "stored, round " << round;
    later->SetOptOut(false);
  }
}

// There is no Flush and the timer is an hour away, so only the thirtieth event can set off the
// upload.
TEST_F(ProductAnalyticsTest, ThirtyQueuedEventsStartAnUpload) {
  BatchServer server;
  auto client = Client(server.Url());
  client->Init(kKey);
  for (const std::string& name : Numbered("E", 30)) client->LogEvent(name);
  ASSERT_TRUE(WaitUntil([&] { return server.Accepted().size() == 30; }));
  EXPECT_EQ(Types(server.Accepted()), Numbered("E", 30));
}

TEST_F(ProductAnalyticsTest, TheIntervalStartsAnUpload) {
  BatchServer server;
  ProductAnalyticsOptions options = Fast();
  // One event is far below the count that starts an upload, which leaves this short interval as
  // the only trigger.
  options.flushInterval = std::chrono::milliseconds(20);
  auto client = Client(server.Url(), options);
  client->Init(kKey);
  client->LogEvent("Lonely");
  ASSERT_TRUE(WaitUntil([&] { return server.Accepted().size() == 1; }));
}

TEST_F(ProductAnalyticsTest, ShutdownSendsWhatIsQueued) {
  BatchServer server;
  auto client = Client(server.Url());
  client->Init(kKey);
  client->LogEvent("One");
  client->LogEvent("Two");
  client->Shutdown();
  // No WaitUntil is needed: Shutdown returns only after its last upload is over.
  EXPECT_EQ(Types(server.Accepted()), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(client->QueuedEvents(), 0u);
  EXPECT_FALSE(log_.AnyContains("the last upload before exit"));
}

TEST_F(ProductAnalyticsTest, ShutdownAgainstAFailingEndpointKeepsTheEventsAndSaysSo) {
  const struct {
    Answer answer;
    const char* said;
  } cases[] = {
      {{500, "{}"}, "the last upload before exit failed (HttpError, status 500"},
      // The answer echoes the key; it must not reach the log.
      {{400, std::string(R"({"code":400,"error":"Invalid API key: )") + kKey + R"("})"},
       "the last upload before exit was refused: the endpoint does not take the api key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    log_.Clear();
    // The previous case left its two events in the queue on purpose. Without removing them this
    // case would start with two and end with four. The earlier client is already destroyed, so
    // nothing holds the files.
    fs::remove_all(dir_);  // a fresh queue for each case
    fs::create_directories(dir_);
    BatchServer server([&](std::size_t, const Json&) { return c.answer; });
    auto client = Client(server.Url());
    client->Init(kKey);
    client->LogEvent("One");
    client->LogEvent("Two");
    client->Shutdown();
    EXPECT_EQ(client->QueuedEvents(), 2u);
    EXPECT_TRUE(log_.Has(engine::LogType::Warning, c.said)) << testing::PrintToString(log_.Lines());
    EXPECT_TRUE(log_.AnyContains("; 2 events stay queued"));
    EXPECT_FALSE(log_.AnyContains(kKey));
  }
}

TEST_F(ProductAnalyticsTest, ShutdownEndsARequestInFlightAtItsTimeOut) {
  // The endpoint never answers; the request would wait for its own 60 s.
  ScriptedServer server({ScriptedServer::Mode::Silent, ScriptedServer::Mode::Silent});
  ProductAnalyticsOptions options = Fast();
  options.requestTimeoutSeconds = 60;
  options.shutdownTimeout = std::chrono::milliseconds(300);
  auto client = Client(server.Url(), options);
  client->Init(kKey);
  client->LogEvent("Stuck");
  client->Flush();
  // Waits until the request has really reached the server. Otherwise Shutdown could come before
  // the upload had begun, and nothing in flight would be cut short.
  ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  log_.Clear();
  client->Shutdown();
  // The bound lies well above the 300 ms allowed for shutdown and well below the request's own 60
  // s, so a slow machine passes and a client that waits the request out does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(client->QueuedEvents(), 1u);
  // One line says so, and none promises a retry.
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"ProductAnalytics: the last upload before exit ran out of time; "
                                                  "1 event stays queued"});
}

TEST_F(ProductAnalyticsTest, EventsCarryTheEngineWallClock) {
  // Runs on the virtual clock install a simulated wall clock; events follow it.
  engine::ManualWallClock wall{std::chrono::system_clock::time_point(std::chrono::milliseconds(kStartMs))};
  engine::InstallWallClock(&wall);
  ProductAnalyticsOptions options = Fast();
  // Without a clock of its own the client falls back to the engine's, which the test has just
  // replaced.
  options.nowMs = nullptr;
  auto client = Client("", options);
  client->Init(kKey);
  client->LogEvent("StartSession");
  wall.Advance(std::chrono::seconds(25));
  client->LogEvent("GameOver");
  // Takes the pointer to the local clock out again before that clock goes away. No ASSERT stands
  // between the two installs, since one that failed would return early and leave the pointer
  // dangling.
  engine::InstallWallClock(nullptr);
  // The queue is read only after the client has let go of it, as a queue in use by a running
  // client cannot be listed.
  client.reset();
  const auto queued = platform::analytics::QueuedEventsAsSent(dir_);
  ASSERT_TRUE(queued) << queued.Error();
  ASSERT_EQ(queued->size(), 2u);
  EXPECT_EQ(Json::parse((*queued)[0])["time"], kStartMs);
  EXPECT_EQ(Json::parse((*queued)[1])["time"], kStartMs + 25000);
  EXPECT_EQ(Json::parse((*queued)[0])["session_id"], kStartMs);
}

TEST_F(ProductAnalyticsTest, EventsOfAKilledProcessAreSentByTheNextStart) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The server and the parent's own client are created only after the fork, because a fork copies
  // just the calling thread and would leave the child with their state but not their threads.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    ProductAnalytics client(Fast());
    client.Configure(dir_, "");
    client.Init(kKey);
    for (int i = 0; i < 50; ++i) client.LogEvent("E" + std::to_string(i), Json{{"i", i}});
    const char done = 'x';
    if (write(ready[1], &done, 1) != 1) _exit(3);
    // The child stays here until it is killed, so its client is neither shut down nor destroyed
    // and the 50 events rest on what LogEvent itself stored. It must not return either, or it
    // would carry on running the test program as a second copy.
    for (;;) pause();
  }
  // With the parent's copy of the writing end closed, read() answers 0 if the child dies early,
  // and the test fails instead of blocking.
  close(ready[1]);
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  // Besides collecting the status, this makes sure that the process is gone and holds the queue no
  // longer before the command and the next client open it.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  std::string listed;
  ASSERT_EQ(RunQueueCommand({"--data-dir", dir_.string()}, listed), 0);
  EXPECT_EQ(Lines(listed).size(), 50u);

  BatchServer server;
  auto client = Client(server.Url());
  EXPECT_EQ(client->QueuedEvents(), 50u);
  client->Init(kKey);
  client->Flush();
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedEvents() == 0; }));
  const auto accepted = server.Accepted();
  EXPECT_EQ(Types(accepted), Numbered("E", 50));
  std::set<std::string> ids;
  for (const Json& event : accepted) ids.insert(event["insert_id"].get<std::string>());
  EXPECT_EQ(ids.size(), 50u);
}

TEST_F(ProductAnalyticsTest, EndpointThatAnswersGarbageOrNothingLosesNoEvent) {
  ScriptedServer server({ScriptedServer::Mode::Garbage, ScriptedServer::Mode::Silent, ScriptedServer::Mode::Garbage});
  ProductAnalyticsOptions options = Fast();
  options.requestTimeoutSeconds = 1;
  auto client = Client(server.Url(), options);
  client->Init(kKey);
  for (const char* name : {"A", "B", "C"}) client->LogEvent(name);
  client->Flush();
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedEvents() == 0; }));
  // Three scripted failures and the delivery that follows make four connections. The silent one
  // costs the 1 s of the request time-out set above.
  EXPECT_EQ(server.Connections(), 4u);
  const auto accepted = server.Accepted();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(Types(Json::parse(accepted[0])["events"].get<std::vector<Json>>()),
            (std::vector<std::string>{"A", "B", "C"}));
  // The failures after the first are counted, not written one by one; the
  // uploader writes the count once it has emptied the queue.
  EXPECT_TRUE(WaitUntil(
      [&] { return log_.Has(engine::LogType::Warning, "upload failed: 3 times in all, then it worked again"); }));
}

// An endpoint failing or refusing batch after batch writes one line when it
// starts and one with the count when it ends.
TEST_F(ProductAnalyticsTest, RepeatedFailuresWriteTheFirstLineAndTheCount) {
  struct Case {
    int status;
    const char* first;
    const char* count;
  };
  for (const Case& c : {Case{400, "refused a batch of 2 events (status 400)", "the endpoint refused batches: 6 times"},
                        Case{500, "upload failed (HttpError, status 500", "upload failed: 6 times"}}) {
    SCOPED_TRACE(c.status);
    log_.Clear();
    fs::remove_all(dir_);
    BatchServer server([&](std::size_t index, const Json&) { return index < 6 ? Answer{c.status, "{}"} : Answer{}; });
    ProductAnalyticsOptions options = Fast();
    options.maxBatchEvents = 2;
    auto client = Client(server.Url(), options);
    client->Init(kKey);
    for (const std::string& name : Numbered("E", 16)) client->LogEvent(name);
    client->Flush();
    // With batches of 2 and six bad answers, status 400 drops 6 x 2 = 12 of the 16 events and 4
    // arrive. Status 500 drops none: the same events are tried again until all 16 arrive.
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted().size() == 16 - (c.status == 400 ? 12u : 0u); }));
    // Stopping the client before the log is read makes sure that the closing line with the count
    // has been written.
    client->Shutdown();
    std::size_t firsts = 0;
    for (const std::string& line : log_.Lines()) firsts += line.find(c.first) != std::string::npos;
    EXPECT_EQ(firsts, 1u);
    EXPECT_TRUE(log_.AnyContains(std::string(c.count) + " in all, then it worked again"));
  }
}

TEST_F(ProductAnalyticsTest, FullQueueDropsTheOldestEventsWithOneCount) {
  ProductAnalyticsOptions options = Fast();
  options.maxQueuedEvents = 5;
  auto client = Client("", options);
  client->Init(kKey);
  for (const std::string& name : Numbered("E", 8)) client->LogEvent(name);
  EXPECT_EQ(client->QueuedEvents(), 5u);
  EXPECT_TRUE(log_.Has(engine::LogType::Warning, "the event queue is full (5 events)"));
  // Closing the client brings out the line with the final count and frees the queue file for the
  // reading below.
  client.reset();
  // Not a line per trimmed chunk: one when dropping starts, one with the count.
  std::vector<std::string> full;
  for (const std::string& line : log_.Lines()) {
    if (line.find("full") != std::string::npos) full.push_back(line);
  }
  ASSERT_EQ(full.size(), 2u);
  EXPECT_NE(full[1].find("dropped the oldest 3 events"), std::string::npos) << full[1];
  const auto queued = platform::analytics::QueuedEventsAsSent(dir_);
  ASSERT_TRUE(queued) << queued.Error();
  std::vector<Json> events;
  for (const std::string& text : *queued) events.push_back(Json::parse(text));
  // Eight events into five places push out E0, E1 and E2, which leaves E3 to E7.
  EXPECT_EQ(Types(events), Numbered("E", 5, 3));
}

// Without an endpoint the client's thread still folds the log back: the log
// stays near the size that makes a checkpoint due (4 MB) instead of growing
// to the eight times that at which a push would fold it itself. The events
// come in chunks of 2 MB with a pause between, which a busy machine's
// scheduler needs to give the thread its turn.
TEST_F(ProductAnalyticsTest, WithoutAnEndpointTheLogIsStillFoldedBack) {
  ProductAnalyticsOptions options = Fast();
  // Above the 24,000 events logged here, so trimming a full queue does not mix into the
  // measurement.
  options.maxQueuedEvents = 100'000;
  auto client = Client("", options);
  client->Init(kKey);
  const nlohmann::ordered_json properties = {{"pad", std::string(900, 'x')}};
  for (int chunk = 0; chunk < 12; ++chunk) {
    for (int i = 0; i < 2'000; ++i) client->LogEvent("E", properties);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // SQLite keeps its write-ahead log next to the database under this suffix. It is measured while
  // the client is still open, since closing the last connection normally folds the log back and
  // deletes it.
  const fs::path log = ProductAnalytics::kQueueFile.In(dir_).string() + "-wal";
  std::error_code ec;
  const auto logBytes = fs::file_size(log, ec);
  ASSERT_FALSE(ec) << ec.message();
  // Some 24 MB of events pass through, 12 chunks of about 2 MB. A log that was not folded back
  // would hold them all, so a bound of 12 MiB separates the two outcomes and leaves room above the
  // 4 MB at which folding falls due.
  EXPECT_LT(logBytes, 12u << 20);
  EXPECT_EQ(client->QueuedEvents(), 24'000u);
}

// Two ways a queue file goes bad: not a database at all, or a database whose
// pages were overwritten.
// Bytes that are not a database, pages overwritten, or a sound file whose
// header allows reading only or names a schema format SQLite does not know.
enum class Damage { ForeignBytes, TrashedPages, ReadingOnlyHeader, UnknownFormat };

void PrintTo(Damage damage, std::ostream* os) {
  // Indexed by the value of the enum, so the order has to follow its declaration.
  const char* names[] = {"foreign bytes", "trashed pages", "reading-only header", "unknown format"};
  *os << names[static_cast<int>(damage)];
}

class CorruptQueueTest : public ProductAnalyticsTest, public ::testing::WithParamInterface<Damage> {};

// Whatever the damage, Configure must move the file aside byte for byte and go on with an empty
// queue. The last line opens that new queue once more to show that it is a working one, which
// keeps its event across runs.
TEST_P(CorruptQueueTest, IsKeptAsideAndAFreshQueueStarted) {
  const fs::path file = ProductAnalytics::kQueueFile.In(dir_);
  if (GetParam() == Damage::ForeignBytes) {
    std::ofstream(file, std::ios::binary) << "this was never a database " << std::string(3000, '\x5a');
  } else {
    {
      auto client = Client("");
      // 300 events with 200 bytes of padding make over 60 kB, so the 16 kB overwritten from offset
      // 4096 fall inside the file and hit real content.
      for (int i = 0; i < 300; ++i) client->LogEvent("Old", Json{{"pad", std::string(200, 'p')}});
    }
    // Opened for reading as well as writing, because a stream opened only for writing would empty
    // the file first.
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    if (GetParam() == Damage::TrashedPages) {
      f.seekp(4096);
      f << std::string(16384, '\x7f');
    } else if (GetParam() == Damage::ReadingOnlyHeader) {
      // Byte 18 of an SQLite header is the file format's write version. A value above 2 means that
      // the file may be read but not written.
      f.seekp(18);
      f.put(3);
    } else {
      // Bytes 44 to 47 hold the schema format number with the highest byte first, so 47 is its
      // lowest byte. SQLite knows formats up to 4.
      f.seekp(47);
      f.put(9);
    }
  }
  const std::string damaged = ReadFile(file);

  auto client = Client("");
  EXPECT_TRUE(log_.Has(engine::LogType::Error, "is corrupt"));
  std::vector<fs::path> aside = FilesStartingWith(dir_, "analytics.db.corrupt-");
  // Companion files may be set aside under the same prefix. Only the database itself is counted
  // and compared.
  std::erase_if(aside, [](const fs::path& path) {
    const std::string name = path.filename().string();
    return name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal");
  });
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(aside[0]), damaged);
  EXPECT_EQ(client->QueuedEvents(), 0u);
  client->Init(kKey);
  client->LogEvent("Fresh");
  client.reset();
  EXPECT_EQ(Client("")->QueuedEvents(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Damages, CorruptQueueTest,
                         ::testing::Values(Damage::ForeignBytes, Damage::TrashedPages, Damage::ReadingOnlyHeader,
                                           Damage::UnknownFormat));

class QueueSchemaTest : public ProductAnalyticsTest, public ::testing::WithParamInterface<SchemaCase> {};

// The command runs before the client does, and the original bytes were read before both. The
// comparison at the end therefore proves that neither listing the queue nor replacing it altered a
// file that is not ours to change.
TEST_P(QueueSchemaTest, OlderVersionIsMigratedAnythingElseKeptAsideUntouched) {
  const fs::path file = ProductAnalytics::kQueueFile.In(dir_);
  ASSERT_EQ(RunSql(file, GetParam().sql), "");
  const std::string original = ReadFile(file);
  std::string listed;
  EXPECT_EQ(RunQueueCommand({"--data-dir", dir_.string()}, listed), GetParam().migrated ? 0 : 1);

  auto client = Client("");
  EXPECT_EQ(client->QueuedEvents(), GetParam().migrated ? 1u : 0u);
  EXPECT_EQ(log_.Has(engine::LogType::Error, "is not an event queue of ours"), !GetParam().migrated);
  client->Init(kKey);
  client->LogEvent("Fresh");
  client.reset();
  const std::vector<fs::path> aside = FilesStartingWith(dir_, "analytics.db.corrupt-");
  if (GetParam().migrated) {
    EXPECT_TRUE(aside.empty());
  } else {
    ASSERT_EQ(aside.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two binary files.
    EXPECT_TRUE(ReadFile(aside[0]) == original) << "the queue aside was changed";
  }
  EXPECT_EQ(UserVersion(file), 1);
  // Fresh is there in each case. The migrated queue also keeps Old, which makes two events instead
  // of one.
  EXPECT_EQ(Client("")->QueuedEvents(), GetParam().migrated ? 2u : 1u);
}

// The newer version has the same tables as the older one, so only its user_version of 9 gives it
// away. The other program's file has the default version 0, as the older one does, and a table
// also called events, so there the columns must tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Schemas, QueueSchemaTest,
    ::testing::Values(
        SchemaCase{"OlderVersionOfOurs",
                   "CREATE TABLE events (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                   "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;"
                   R"(INSERT INTO events (body) VALUES ('{"event_type":"Old","time":1}');)",
                   true},
        SchemaCase{"NewerVersionOfOurs",
                   "CREATE TABLE events (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
                   "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;"
                   R"(INSERT INTO events (body) VALUES ('{"event_type":"Old","time":1}'); PRAGMA user_version=9;)",
                   false},
        SchemaCase{"AnotherProgramsTable",
                   "CREATE TABLE events (id INTEGER PRIMARY KEY, payload BLOB, sent INTEGER);"
                   "INSERT INTO events (payload, sent) VALUES (x'00ff', 0);",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProductAnalyticsTest, QueueCommandPrintsEventsAsTheyWillBeSentWithoutTheKey) {
  std::string deviceId;
  {
    auto client = Client("");
    client->Init(kKey);
    client->LogEvent("StartSession");
    client->LogEvent("GameOver", Json{{"Level", 2}, {"Progress", 0.5}});
    deviceId = client->DeviceId();
  }
  std::string out;
  ASSERT_EQ(RunQueueCommand({"--data-dir", dir_.string()}, out), 0);
  const auto lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  const Json first = Json::parse(lines[0]);
  const Json second = Json::parse(lines[1]);
  EXPECT_EQ(first["event_type"], "StartSession");
  // The order of keys in the printed line is part of the expectation: device_id comes second.
  EXPECT_EQ(std::next(first.begin()).key(), "device_id");
  EXPECT_EQ(first["device_id"], deviceId);
  EXPECT_EQ(second["event_properties"], (Json{{"Level", 2}, {"Progress", 0.5}}));
  EXPECT_EQ(out.find(kKey), std::string::npos);
  // Nor is the key anywhere in the data directory.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(ReadFile(entry.path()).find(kKey), std::string::npos) << entry.path();
  }
}

// The exit codes differ by cause: 2 for arguments that make no sense, 1 for a directory or queue
// that cannot be listed, 0 for a listing, even an empty one.
TEST_F(ProductAnalyticsTest, QueueCommandRejectsBadInput) {
  std::string out;
  EXPECT_EQ(RunQueueCommand({"--data-dir"}, out), 2);
  EXPECT_EQ(RunQueueCommand({"--bogus"}, out), 2);
  EXPECT_EQ(RunQueueCommand({"--data-dir", (dir_ / "missing").string()}, out), 1);
  // An empty directory has an empty queue.
  EXPECT_EQ(RunQueueCommand({"--data-dir", dir_.string()}, out), 0);
  EXPECT_EQ(out, "");
  // A queue that a running client holds is reported as in use.
  {
    auto client = Client("");
    client->Init(kKey);
    client->LogEvent("Held");
    // The same call succeeds right after this scope ends, so the refusal comes from the open
    // client and not from the file.
    EXPECT_EQ(RunQueueCommand({"--data-dir", dir_.string()}, out), 1);
  }
  EXPECT_EQ(RunQueueCommand({"--data-dir", dir_.string()}, out), 0);
  EXPECT_EQ(Lines(out).size(), 1u);
  fs::remove(ProductAnalytics::kQueueFile.In(dir_));
  // A damaged queue is reported and left as it is.
  const fs::path file = ProductAnalytics::kQueueFile.In(dir_);
  std::ofstream(file, std::ios::binary) << "garbage garbage garbage garbage";
  EXPECT_EQ(RunQueueCommand({"--data-dir", dir_.string()}, out), 1);
  // The command only looks. Setting a damaged queue aside is left to the client, as
  // CorruptQueueTest shows.
  EXPECT_EQ(ReadFile(file), "garbage garbage garbage garbage");
}

#endif

}  // namespace

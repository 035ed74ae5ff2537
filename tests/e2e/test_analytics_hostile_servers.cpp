// The real binary against product-analytics servers that misbehave for a
// few runs and then recover: no event is lost (only what a server refuses by
// name is dropped), the failing runs make few requests, and the runs after
// the recovery deliver everything once.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "support/BinaryRuns.h"
#include "support/HostileServer.h"

namespace {

using binary_runs::Json;
using hostile::Answer;
using hostile::HostileServer;
using hostile::Misbehaviour;
using Kind = Misbehaviour::Kind;

constexpr const char* kNamesBadEvents =
    R"({"code":400,"error":"Request missing required field","events_with_invalid_fields":{"time":[0,2]}})";

struct Case {
  const char* name;
  Misbehaviour misbehaviour;
  // Misbehaved answers the failing runs may get in all; a redirect instead
  // leads each request to one at the other server.
  int maxFailed;
  // Events the server refuses by name, which the client drops.
  std::size_t refused = 0;
  // Redirects to a second server on another port; it answers 200 to anything.
  bool redirect = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HostileServers : public binary_runs::BinaryRunTest, public ::testing::WithParamInterface<Case> {};

constexpr int kFailingRuns = 3;

TEST_P(HostileServers, NoEventIsLostNoRequestStormAndAllIsDeliveredOnceTheServerRecovers) {
  const Case& c = GetParam();
  HostileServer other(Misbehaviour{});
  other.Recover();
  Misbehaviour misbehaviour = c.misbehaviour;
  if (c.redirect) misbehaviour.answer += "Location: " + other.Url() + "\r\n\r\n";
  HostileServer server(misbehaviour);

  int runs = 0;
  for (; runs < kFailingRuns; ++runs) {
    ASSERT_EQ(Run(Command(runs, server.Url(), "--autoplay random:0.6 --game-seconds 1000")), 0)
        << ReadFile(dir / "err.txt");
  }
  const int failed = server.Misbehaved();
  EXPECT_GT(failed, 0);
  if (c.redirect) {
    EXPECT_EQ(failed, other.Requests());
  } else {
    EXPECT_LE(failed, c.maxFailed);
  }

  server.Recover();
  Drain(server.Url(), runs);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Queued(), 0u);

  std::vector<Json> accepted = server.Accepted();
  for (const Json& event : other.Accepted()) accepted.push_back(event);
  const auto delivered = binary_runs::Deliveries(accepted);
  const std::vector<Json> traced = AllTraced(runs);
  std::string first;
  const std::size_t missing = binary_runs::Missing(traced, delivered, &first);
  std::string surplus;
  EXPECT_LE(missing, c.refused) << "first missing: " << first;
  EXPECT_EQ(binary_runs::Surplus(traced, delivered, &surplus), 0u) << "first surplus: " << surplus;
  EXPECT_EQ(delivered.redelivered, 0u);
  std::cout << "[ figures  ] " << c.name << ": " << failed << " misbehaved answers in " << kFailingRuns
            << " failing runs, " << traced.size() << " traced events, " << delivered.byInsertId.size()
            << " delivered (" << other.Accepted().size() << " through the redirect), " << missing << " missing\n";
}

Misbehaviour Answering(const std::string& answer, int times = 0) { return {Kind::Answer, answer, times}; }
Misbehaviour Doing(Kind kind) { return {kind, "", 0}; }

const std::string kTooLarge = Answer("413 Payload Too Large", R"({"code":413,"error":"Payload too large"})");
const std::string kRedirect = "\r\nContent-Length: 0\r\nConnection: close\r\n";

// A failing run makes its upload when 30 events are queued and one more at
// its end; a 413 halves a batch of 100 down to one event in seven steps, and
// the one event is then retried after a back-off. A Retry-After longer than a
// run leaves one request a run: the last upload waits for it too.
constexpr int kPerRun = 3 * kFailingRuns;
constexpr int kHalvings = 7;

const Case kCases[] = {
    {"status_500", Answering(Answer("500 Internal Server Error", "internal error")), kPerRun},
    {"status_413_once", Answering(kTooLarge, 1), 1},
    {"status_413", Answering(kTooLarge), 2 * kFailingRuns * (kHalvings + 1)},
    {"status_429", Answering(Answer("429 Too Many Requests", R"({"code":429,"error":"Too many requests"})")), kPerRun},
    {"status_429_retry_after_1", Answering(Answer("429 Too Many Requests", R"({"code":429})", "Retry-After: 1\r\n")),
     kPerRun},
    {"status_429_retry_after_3600",
     Answering(Answer("429 Too Many Requests", R"({"code":429})", "Retry-After: 3600\r\n")), kFailingRuns},
    {"status_503_retry_after_3600",
     Answering(Answer("503 Service Unavailable", "busy", "Retry-After: 3600\r\n")), kFailingRuns},
    {"status_400_names_bad_events_once", Answering(Answer("400 Bad Request", kNamesBadEvents), 1), 1, 2},
    {"garbage", Doing(Kind::Garbage), kPerRun},
    {"silent_past_the_time_out", Doing(Kind::Silent), kPerRun},
    {"connection_reset", Doing(Kind::Reset), kPerRun},
    // A redirect of any kind carries the batch on to where it points.
    {"redirect_302_to_another_port", Answering("302 Found" + kRedirect), kPerRun, 0, true},
    {"redirect_307_to_another_port", Answering("307 Temporary Redirect" + kRedirect), kPerRun, 0, true},
};

std::string NameOf(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Cases, HostileServers, ::testing::ValuesIn(kCases), NameOf);

}  // namespace

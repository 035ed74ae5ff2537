// The real binary against upload servers that would take its memory, its
// time or its requests without bound: an answer that never ends, one that
// comes a byte a second or not at all while a run ends, and a Retry-After of
// 0 on every failure.
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "support/BinaryRuns.h"
#include "support/HostileServer.h"
#include "support/TextLines.h"

namespace {

using binary_runs::Json;
using hostile::Answer;
using hostile::HostileServer;
using hostile::Misbehaviour;
using Kind = Misbehaviour::Kind;

// What a run of the binary showed from outside.
struct Outside {
  int code = -1;
  double seconds = 0;      // from start to exit
  long maxResidentKB = 0;  // the process's peak resident memory
  Json summary;            // its last line
};

class ServerBounds : public binary_runs::BinaryRunTest {
 protected:
  // A headless run uploading to endpoint, with its summary kept.
  Outside RunAgainst(const std::string& endpoint, const std::string& play) {
    const auto out = dir / "out.txt";
    std::string command = Command(0, endpoint, play);
    command.replace(command.find(">/dev/null"), 10, ">" + out.string());
    Outside outside;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Start(command);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return outside;
    outside.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outside.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outside.maxResidentKB = usage.ru_maxrss;
    const auto lines = Lines(ReadFile(out));
    if (!lines.empty()) outside.summary = Json::parse(lines.back(), nullptr, false);
    return outside;
  }
};

TEST_F(ServerBounds, AnAnswerThatNeverEndsFailsTheUploadAndKeepsTheEvents) {
  HostileServer server(Misbehaviour{Kind::Endless, "", 0});
  const Outside run = RunAgainst(server.Url(), "--autoplay random:0.6 --game-seconds 1000");
  ASSERT_EQ(run.code, 0) << ReadFile(dir / "err.txt");
  EXPECT_GT(server.Requests(), 0);
  EXPECT_NE(ReadFile(dir / "err.txt").find("the answer is larger than 16 KB"), std::string::npos)
      << ReadFile(dir / "err.txt");
  EXPECT_GT(Queued(), 0u) << "nothing of the answer is taken for a verdict";
  // Without a bound the run takes gigabytes in its last two seconds.
  EXPECT_LT(run.maxResidentKB, 200 * 1024);
  std::cout << "[ figures  ] endless answer: peak resident " << run.maxResidentKB / 1024 << " MB, "
            << server.Requests() << " requests\n";
}

// The exchange-rates request runs on the asynchronous web client, the
// uploads and the configuration tools on the blocking form: both are bounded.
TEST_F(ServerBounds, AnExchangeRatesAnswerThatNeverEndsIsNoRates) {
  HostileServer server(Misbehaviour{Kind::Endless, "", 0});
  const std::string command = CubeflowCommand() + " rates --rates-endpoint " + server.Base() +
                              " --resources " + (dir / "resources").string() + " >/dev/null 2>" +
                              (dir / "err.txt").string();
  const pid_t pid = Start(command);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  const std::string err = ReadFile(dir / "err.txt");
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << err;
  EXPECT_NE(err.find("the answer is larger than 256 KB"), std::string::npos) << err;
  EXPECT_LT(usage.ru_maxrss, 200 * 1024);
}

struct Stall {
  const char* name;
  Kind kind;
};
void PrintTo(const Stall& s, std::ostream* os) { *os << s.name; }

class FinalUpload : public ServerBounds, public ::testing::WithParamInterface<Stall> {};

// A run that ends while an upload is in flight (the server has taken its
// request and answers slowly or never) ends within the 2 s of its last upload.
TEST_P(FinalUpload, EndsWithinItsBoundWhileTheServerStalls) {
  const auto shutdown = [](const Outside& run) { return run.seconds - run.summary["wall_seconds"].get<double>(); };
  // What starting and leaving the process take on this machine and build,
  // with a server that answers at once.
  HostileServer healthy(Misbehaviour{Kind::Answer, Answer("200 OK", R"({"code":200})"), 0});
  const Outside normal = RunAgainst(healthy.Url(), "--autoplay random:0.6 --game-seconds 20000");
  ASSERT_EQ(normal.code, 0) << ReadFile(dir / "err.txt");
  ASSERT_TRUE(normal.summary.is_object()) << normal.summary.dump();

  HostileServer server(Misbehaviour{GetParam().kind, "", 0});
  const Outside run = RunAgainst(server.Url(), "--autoplay random:0.6 --game-seconds 20000");
  ASSERT_EQ(run.code, 0) << ReadFile(dir / "err.txt");
  ASSERT_TRUE(run.summary.is_object()) << run.summary.dump();
  EXPECT_GT(server.Requests(), 0);
  // The 2 s of the last upload and little more (before the bound held, 0.6 to 0.9 s more).
  EXPECT_LT(shutdown(run) - shutdown(normal), 2.3);
  EXPECT_GT(Queued(), 0u);
  std::cout << "[ figures  ] " << GetParam().name << ": the run ended " << shutdown(run) << " s after its summary, "
            << shutdown(normal) << " s against a server that answers\n";
}

const Stall kStalls[] = {{"drips_a_byte_a_second", Kind::Drip}, {"never_answers", Kind::Silent}};
INSTANTIATE_TEST_SUITE_P(Servers, FinalUpload, ::testing::ValuesIn(kStalls),
                         [](const auto& info) { return std::string(info.param.name); });

class RetryAfterZero : public ServerBounds, public ::testing::WithParamInterface<const char*> {};

// A Retry-After of 0 shortens no wait below the back-off's first second.
TEST_P(RetryAfterZero, MakesNoRequestStorm) {
  HostileServer server(Misbehaviour{Kind::Answer, Answer(GetParam(), R"({"code":0})", "Retry-After: 0\r\n"), 0});
  const Outside run = RunAgainst(server.Url(), "--autoplay random:0.6 --game-seconds 50000");
  ASSERT_EQ(run.code, 0) << ReadFile(dir / "err.txt");
  ASSERT_TRUE(run.summary.is_object()) << run.summary.dump();
  const double played = run.summary["wall_seconds"].get<double>();
  EXPECT_GT(server.Requests(), 0);
  // One request, then at most one a second, and the last upload.
  EXPECT_LE(server.Requests(), 2 + static_cast<int>(played));
  EXPECT_GT(Queued(), 0u);
  std::cout << "[ figures  ] " << GetParam() << " with Retry-After: 0: " << server.Requests() << " requests in "
            << played << " s of play\n";
}

INSTANTIATE_TEST_SUITE_P(Statuses, RetryAfterZero,
                         ::testing::Values("429 Too Many Requests", "503 Service Unavailable"),
                         [](const auto& info) { return std::string(info.param).substr(0, 3); });

}  // namespace

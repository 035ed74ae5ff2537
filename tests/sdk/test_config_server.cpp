// The configuration-server client and the local configuration server: the
// signature, every operation against the local server, the names that must
// not leave its folder, and a fake server that answers errors and garbage.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Clock.h"
#include "engine/Log.h"
#include "engine/Services.h"
#include "platform/configserver/ConfigServer.h"
#include "sdk/config/protocol/Signature.h"
#include "sdk/config/KestruneIDChecker.h"
#include "sdk/config/KestruneIDSettings.h"
#include "sdk/config/Request.h"
#include "sdk/config/TokenInformation.h"
#include "sdk/SdkProcess.h"
#include "support/LogCapture.h"
#include "support/ProductAnalyticsServers.h"
#include "platform/ServeInBackground.h"
#include "support/TempResources.h"

namespace {

namespace fs = std::filesystem;
namespace cs = platform::configserver;
using IDCheckerInternalKestrune::Json;
using IDCheckerInternalKestrune::KestruneIDSettings;
using IDCheckerInternalKestrune::Request;
using IDCheckerInternalKestrune::RequestError;
using IDCheckerInternalKestrune::TokenInformation;
using Kestrune::IDChecker::KestruneIDChecker;

// Signs on both sides: the fixture writes it into the client settings and StartServer hands it to
// the server. The two must stay equal, or each signed request is answered with 401.
constexpr const char* kSalt = "test-salt-of-thirty-one-chars-x";
constexpr const char* kBundle = "com.kestrune.cubeflow";
// Compared byte for byte with what the client stores and sends, and hashed as it stands, so the
// line break inside the literal is part of the value.
constexpr const char* kDocument =
    R"({"params": {"amplitude": "amp"}, "platforms": [{"bundle": "com.kestrune.cubeflow", "platform": "google_play",
        "params": {"mopub_interstitial": "unit-i", "admob_app_id": "ca-app-pub-1~2"}}]})";

// Requests that throw RequestError answer its message, the others "".
template <class F>
std::string ErrorOf(F&& f) {
  // Only RequestError is turned into text. Another exception type passes through and fails the
  // test, so an empty answer means that the call finished.
  try {
    f();
  } catch (const RequestError& error) {
    return error.what();
  }
  return "";
}

// Client settings in a resources folder, a document folder for the server.
class ConfigFixture : public ::testing::Test {
 protected:
  // The document folder is created inside the resources folder. That gives "../secret" a real file
  // to aim at in the test of names that must not leave the folder.
  ConfigFixture() {
    SetClientSettings(kSalt, 2);
    resources.Write("SdkSettings", R"({"application identifier": "com.kestrune.cubeflow"})");
    documents = resources.Dir() / "documents";
    fs::create_directories(documents);
    WriteDocument(kBundle, kDocument);
    std::ofstream(documents / "testdevices.txt") << "device-a\ndevice-b\n";
  }
  ~ConfigFixture() override {
    // Null in tests that never call StartServer.
    if (server) server->Stop();
    // Tests install clocks that are locals of their own bodies. The pointer has to be dropped
    // here, or the next test would read the time through a dead object.
    engine::InstallWallClock(nullptr);
  }

  // Replaces the whole settings file. Tests call it while the server runs and expect the very next
  // request to use the new salt.
  void SetClientSettings(const std::string& salt, int timeoutSeconds) {
    resources.Write("ConfigServer", Json{{"salt", salt}, {"time-out seconds", timeoutSeconds}}.dump());
  }
  // Binary mode keeps the line break in kDocument unchanged on every platform; the fetch test
  // compares the stored text exactly.
  void WriteDocument(const std::string& bundle, const std::string& text) {
    std::ofstream(documents / (bundle + ".json"), std::ios::binary) << text;
  }
  // Returns void because the ASSERT macros leave the function with a plain return. A second call
  // builds a new server over the same folder, which is how the restart test checks what outlives a
  // server object. The client gets the address only once the server has started.
  void StartServer() {
    cs::ServerOptions options;
    options.dir = documents;
    options.salt = kSalt;
    // Its own clock, so that a test may set the client's.
    static const engine::SystemWallClock serverClock;
    // The clock is static, so the pointer stays valid for as long as the server runs after this
    // function has returned.
    options.clock = &serverClock;
    auto created = cs::ConfigServer::Create(std::move(options));
    ASSERT_TRUE(created) << created.Error();
    server = std::move(created).Value();
    const engine::Status started = server->Start();
    ASSERT_TRUE(started) << started.Error();
    Request::SetServerAddress(server->Url());
  }

  // Members are destroyed in reverse order: the server goes first, then the folder path and the
  // resources, and the SDK process last.
  Kestrune::SdkProcess sdkProcess;
  TempResources resources;
  fs::path documents;
  std::unique_ptr<cs::ConfigServer> server;
};

// Pins the hash input as salt, time and value joined with no separator. The expected digests come
// from an outside tool, because a mistake shared by client and server would go unnoticed in tests
// where the two only talk to each other.
TEST(ConfigSignature, IsTheSha1OfSaltTimeAndValueComputedByHand) {
  // By hand: printf '%s' 'q7Vd2mXk9LpT4wRz8NcB1sHf6JyGa3E638400000000000000com.example.game' | sha1sum
  EXPECT_EQ(IDCheckerInternalKestrune::SignatureToken("q7Vd2mXk9LpT4wRz8NcB1sHf6JyGa3E", "638400000000000000", "com.example.game"),
            "c9825471806fc9e0abac619e8da50337be0c0be5");
  // 1970-01-01 00:00 UTC is tick 621355968000000000; an hour east of UTC adds 3600 * 10^7.
  const engine::ManualWallClock clock(std::chrono::system_clock::time_point{}, 3600);
  EXPECT_EQ(IDCheckerInternalKestrune::LocalTicks(clock), 621356004000000000);
}

// Builds a request without sending it, so no server is started. The fixed clock makes the time
// header, and with it the token, a known value.
TEST_F(ConfigFixture, SignedRequestsCarryTheTimeAndTokenHeaders) {
  const engine::ManualWallClock clock(std::chrono::system_clock::time_point{}, 3600);
  engine::InstallWallClock(&clock);
  Request::SetServerAddress("http://127.0.0.1:9");
  const engine::WebRequest request = Request::GetTokensRequest(kBundle);
  EXPECT_EQ(request.method, engine::WebRequest::Method::Get);
  EXPECT_EQ(request.url, "http://127.0.0.1:9/api/getApp/com.kestrune.cubeflow");
  EXPECT_EQ(request.timeoutSeconds, 2);
  // By hand: printf '%s' 'test-salt-of-thirty-one-chars-x621356004000000000com.kestrune.cubeflow' | sha1sum
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"param", "621356004000000000"}, {"token", "4c2ba2d672b6be6d29f86e4fe9e876434a798b58"}};
  // Compares the whole list, so an extra header or another order fails too.
  EXPECT_EQ(request.headers, expected);
}

// A slash is escaped, so "../x" stays one segment and its dots can remain. A name that is nothing
// but "." or ".." has its dots escaped, since URL handling would otherwise treat it as a step in
// the path. Other characters are escaped byte by byte: the two UTF-8 bytes C3 BC become %C3%BC.
TEST(ConfigPath, NamesAreEscapedIntoOneSegment) {
  const struct {
    const char* name;
    const char* segment;
  } cases[] = {
      {"com.kestrune.cubeflow", "com.kestrune.cubeflow"},
      {"a b/c", "a%20b%2Fc"},
      {"../x", "..%2Fx"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"\xC3\xBC?#%", "%C3%BC%3F%23%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(Request::PathSegment(c.name), c.segment) << c.name;
}

// A fetch leaves its result in two places: the parsed information goes to the caller and the raw
// text to the settings object in memory. The running configuration and the asset file stay as they
// were.
TEST_F(ConfigFixture, FetchesADocumentIntoTheSettingsInMemory) {
  StartServer();
  const auto fetched = Request::FetchTokens(kBundle);
  ASSERT_TRUE(fetched) << fetched.Error();
  const auto& information = *fetched;
  ASSERT_EQ(information->Data.size(), 1u);
  EXPECT_EQ(information->Data[0].Bundle, kBundle);
  EXPECT_EQ(KestruneIDSettings::Instance().JsonString, kDocument);
  EXPECT_EQ(TokenInformation::CurrentInstance, nullptr) << "fetching does not replace the running configuration";
  EXPECT_FALSE(fs::exists(resources.Dir() / "KestruneIDSettings.json")) << "nothing is written to the asset file";

  // This document is served normally but holds an error instead of tokens. GetTokens then returns
  // null and FetchTokens reports NoTokens with the server's text, whereas an unknown application
  // makes GetTokens throw with HTTP 404.
  WriteDocument("refused", R"({"error": "no such application"})");
  EXPECT_EQ(Request::GetTokens("refused"), nullptr);
  const auto refused = Request::FetchTokens("refused");
  EXPECT_EQ(refused.FailureKind(), Request::FetchProblem::NoTokens);
  EXPECT_NE(refused.Error().find("\"error\""), std::string::npos) << refused.Error();
  EXPECT_NE(ErrorOf([] { (void)Request::GetTokens("com.unknown.app"); }).find("HTTP 404"), std::string::npos);
}

TEST_F(ConfigFixture, NamesOutsideTheFolderAreRefused) {
  StartServer();
  // A document beside the folder that a name must not reach.
  std::ofstream(resources.Dir() / "secret.json") << kDocument;
  // The nested document really exists, so the refusal of "sub/inner" below cannot be explained by
  // a missing file.
  fs::create_directories(documents / "sub");
  std::ofstream(documents / "sub" / "inner.json") << kDocument;
  // The already escaped name is escaped once more by the client, its "%" becoming "%25", so the
  // server decodes it to literal percent signs and not to "../secret". The empty name leaves the
  // last path segment empty.
  for (const char* bundle : {"../secret", "..", ".", "sub/inner", "sub/../../secret", "a b", "\xC3\xBCml", "%2e%2e%2fsecret",
                             "", ".hidden", "secret\n"}) {
    const std::string error = ErrorOf([bundle] { (void)Request::GetTokens(bundle); });
    // Either status counts as a refusal; what matters is that no document comes back.
    EXPECT_TRUE(error.find("HTTP 400") != std::string::npos || error.find("HTTP 404") != std::string::npos)
        << "[" << bundle << "] " << error;
    EXPECT_NE(ErrorOf([bundle] { (void)Request::GetCurrentBuildVersion(bundle, "google_play"); }), "") << bundle;
  }
  // The platform is a name taken from the caller as well, so it is held to the same rule as the
  // bundle.
  EXPECT_NE(ErrorOf([] { (void)Request::GetCurrentBuildVersion(kBundle, "../x"); }), "");
}

// Runs the checker from the token asset through to the server's verdict. The second case shows
// that the two checks differ: the configuration is valid, yet the extended check still reports the
// missing Admob id. The third differs from it only in the capital A of the key, and the server
// rejects it.
TEST_F(ConfigFixture, ValidationAsksTheServerAboutTheLoadedConfiguration) {
  StartServer();
  const struct {
    const char* name;
    std::optional<std::string> document;  // the token asset's text; none: no asset
    bool valid;
    const char* extended;
  } cases[] = {
      {"valid", kDocument, true, "Passed!"},
      {"no admob app id", R"({"platforms": [{"platform": "google_play", "params": {"amplitude": "a"}}]})", true,
       "Check Admob app id. Value empty or not exist."},
      {"server says no", R"({"platforms": [{"platform": "google_play", "params": {"Amplitude": "a"}}]})", false,
       "Not available to parse tokens"},
      {"no configuration", std::nullopt, false, "Not available to parse tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the asset of the previous case; otherwise the case without a document would still
    // find one.
    fs::remove(resources.Dir() / "KestruneIDSettings.json");
    // The document is stored as a string inside another JSON object, so dump() has to escape its
    // quotes.
    if (c.document) resources.Write("KestruneIDSettings", Json{{"JsonString", *c.document}}.dump());
    // Drops what the previous case loaded, so that the checks below work from the asset just
    // written.
    KestruneIDChecker::ResetLocalTokenStorage();
    EXPECT_EQ(KestruneIDChecker::IsValid(), c.valid);
    EXPECT_EQ(KestruneIDChecker::IsValidExtended(), c.extended);
  }
  // Asks the server directly with a "platforms" that is a number. The answer is a readable false
  // with a reason, not an empty or unreadable one.
  const std::string answer = Request::Validate("{\"platforms\": 3}");
  EXPECT_EQ(Request::ValidationResult(answer), false) << answer;
  EXPECT_NE(answer.find("not an array"), std::string::npos) << answer;
}

// Each pair of application and platform has its own count: "amazon" starts at 1 although
// "google_play" already stands at 2.
TEST_F(ConfigFixture, VersionsCountUpOncePerRequestAcrossThreadsAndRestarts) {
  StartServer();
  EXPECT_EQ(Request::GetCurrentBuildVersion(kBundle, "google_play"), 1);
  EXPECT_EQ(Request::GetCurrentBuildVersion(kBundle, "google_play"), 2);
  EXPECT_EQ(Request::GetCurrentBuildVersion(kBundle, "amazon"), 1);

  // One slot per request. Thread t writes only slots t * 10 to t * 10 + 9, so the vector needs no
  // lock.
  std::vector<int> seen(40);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 10; ++i) seen[static_cast<size_t>(t * 10 + i)] = Request::GetCurrentBuildVersion("com.busy", "appstore");
    });
  }
  for (auto& thread : threads) thread.join();
  // Forty different values with 1 as the smallest and 40 as the largest can only be 1 to 40, so no
  // number was given twice or skipped.
  const std::set<int> distinct(seen.begin(), seen.end());
  EXPECT_EQ(distinct.size(), 40u);
  EXPECT_EQ(*distinct.begin(), 1);
  EXPECT_EQ(*distinct.rbegin(), 40);

  // StartServer replaces the server object, so a 3 after the earlier 1 and 2 means that the count
  // is kept outside it.
  server->Stop();
  StartServer();
  EXPECT_EQ(Request::GetCurrentBuildVersion(kBundle, "google_play"), 3) << "the count survives a restart";
}

// The text arrives unparsed, final line break included. Removing the file under a running server
// gives 404 on the next request, so the list is not held from the first one.
TEST_F(ConfigFixture, TestDevicesAreThePlainFile) {
  StartServer();
  EXPECT_EQ(Request::Get_TestDevices(), "device-a\ndevice-b\n");
  fs::remove(documents / "testdevices.txt");
  EXPECT_NE(ErrorOf([] { (void)Request::Get_TestDevices(); }).find("HTTP 404"), std::string::npos);
}

TEST_F(ConfigFixture, UnsignedWronglySignedAndStaleRequestsGet401) {
  StartServer();
  // Capturing starts before the first refused request, so the check for the salt at the end covers
  // the whole test.
  LogCapture lines;
  // The refusal shows in two ways: GetTokens and GetCurrentBuildVersion throw with the status in
  // the message, while Validate does not throw and returns an empty answer.
  const auto refusedEverySignedCall = [] {
    EXPECT_NE(ErrorOf([] { (void)Request::GetTokens(kBundle); }).find("HTTP 401"), std::string::npos);
    EXPECT_NE(ErrorOf([] { (void)Request::GetCurrentBuildVersion(kBundle, "google_play"); }).find("HTTP 401"),
              std::string::npos);
    EXPECT_EQ(Request::Validate(kDocument), "");
  };
  {
    SCOPED_TRACE("wrong salt");
    // As long as the right salt, so only the content differs.
    SetClientSettings("another-salt-of-thirty-one-char", 2);
    refusedEverySignedCall();
    EXPECT_EQ(Request::Get_TestDevices(), "device-a\ndevice-b\n") << "the list is not signed";
    SetClientSettings(kSalt, 2);
  }
  const auto now = std::chrono::system_clock::now();
  // The clocks below keep the machine's real UTC offset. The signed time is local, so another
  // offset would shift it by far more than the minutes under test.
  const std::int64_t offset = engine::SystemWallClock().LocalOffsetSeconds(now);
  // Six minutes either way is refused and four minutes ahead is accepted further down. The
  // distance from the limit between them leaves room for the time the test itself takes.
  for (const int minutes : {6, -6}) {
    SCOPED_TRACE(minutes);
    const engine::ManualWallClock skewed(now + std::chrono::minutes(minutes), offset);
    engine::InstallWallClock(&skewed);
    refusedEverySignedCall();
    // Uninstalled before skewed goes out of scope at the end of the loop body.
    engine::InstallWallClock(nullptr);
  }
  const engine::ManualWallClock close(now + std::chrono::minutes(4), offset);
  engine::InstallWallClock(&close);
  // The answer is 1 although this count was requested three times above, so refused requests do
  // not use up a number.
  EXPECT_EQ(Request::GetCurrentBuildVersion(kBundle, "google_play"), 1) << "four minutes off is still accepted";
  engine::InstallWallClock(nullptr);

  // A plain HTTP client, because Request would always add well-formed headers.
  httplib::Client raw("127.0.0.1", server->Port());
  // In order: no headers, a time that is not a number, the smallest 64-bit time, and a current
  // time without a token. The second and third carry a correct signature, so it is the time itself
  // that must be refused, even where subtracting it could overflow.
  const httplib::Headers badHeaders[] = {
      {},
      {{"param", "not-a-time"}, {"token", IDCheckerInternalKestrune::SignatureToken(kSalt, "not-a-time", kBundle)}},
      {{"param", "-9223372036854775808"}, {"token", IDCheckerInternalKestrune::SignatureToken(kSalt, "-9223372036854775808", kBundle)}},
      {{"param", std::to_string(IDCheckerInternalKestrune::LocalTicks(engine::Wall()))}},
  };
  for (const auto& headers : badHeaders) {
    const auto answer = raw.Post("/api/getApp/com.kestrune.cubeflow", headers, "", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
  }
  EXPECT_FALSE(lines.AnyContains(kSalt)) << "the salt is never logged";
}

// A server that answers every route with a scripted status and body, and
// records what it was sent.
class FakeServer {
 public:
  // One handler serves GET and POST on every path. The port is bound before the thread starts, so
  // Url() is valid as soon as the constructor returns.
  FakeServer(int status, std::string body) {
    const auto handler = [this, status, body](const httplib::Request& request, httplib::Response& response) {
      {
        // Handlers run on the server's threads while the test may be reading the list. The lock
        // covers only the list, not the writing of the response.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      response.status = status;
      response.set_content(body, "text/plain");
    };
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = ServeInBackground(server_);
  }
  ~FakeServer() {
    // Must come before join(), which would otherwise wait for a server that never ends.
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy, so the caller can look through it without holding the lock.
  std::vector<httplib::Request> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
};

// The whole answer has to be one integer that fits an int. White space around it and a single sign
// are allowed, so " 7\r\n" gives 7, while 2147483648 is one too large and "12abc" has text left
// over. A refused answer is quoted unchanged in the error.
TEST_F(ConfigFixture, VersionAnswersThatAreNotNumbersFailWithTheAnswer) {
  const struct {
    const char* body;
    std::optional<int> version;
  } cases[] = {
      {"42", 42}, {" 7\r\n", 7}, {"-3", -3}, {"+5", 5}, {"2147483647", 2147483647},
      {"not a number", std::nullopt}, {"12abc", std::nullopt}, {"", std::nullopt}, {"2147483648", std::nullopt},
      {"1.5", std::nullopt}, {"+-1", std::nullopt}, {"0x10", std::nullopt}, {"{\"version\": 3}", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeServer fake(200, c.body);
    Request::SetServerAddress(fake.Url());
    if (c.version) {
      EXPECT_EQ(Request::GetCurrentBuildVersion(kBundle, "google_play"), *c.version) << c.body;
    } else {
      EXPECT_EQ(ErrorOf([] { (void)Request::GetCurrentBuildVersion(kBundle, "google_play"); }),
                std::string("Couldn't get version. Message : ") + c.body);
    }
  }
}

// Only an object whose "result" is a real boolean counts; the string "true" and a bare true give
// no result. The caller passes just the document, and the application comes from the SDK settings
// that the fixture wrote.
TEST_F(ConfigFixture, ValidationSendsTheDocumentAndTheApplicationAndReadsOnlyABooleanResult) {
  const struct {
    const char* answer;
    std::optional<bool> result;
  } cases[] = {
      {R"({"result": true})", true}, {R"({"result": false, "errors": []})", false}, {R"({"result": "true"})", std::nullopt},
      {"true", std::nullopt},        {"[]", std::nullopt},  {"<html>busy</html>", std::nullopt},
      {R"({"valid": true})", std::nullopt},
  };
  for (const auto& c : cases) {
    FakeServer fake(200, c.answer);
    Request::SetServerAddress(fake.Url());
    const std::string answer = Request::Validate(kDocument);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(Request::ValidationResult(answer), c.result) << c.answer;
    const auto requests = fake.Requests();
    // Exactly one request per call, so an unreadable answer is not asked for again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/validate");
    EXPECT_EQ(requests[0].get_param_value("appData"), kDocument);
    EXPECT_EQ(requests[0].get_param_value("bundle"), kBundle);
    // The real clock is in use, so the token cannot be known beforehand. It is computed again from
    // the time that was sent, which also shows that the document is signed here and not the
    // bundle.
    const std::string param = requests[0].get_header_value("param");
    EXPECT_EQ(requests[0].get_header_value("token"), IDCheckerInternalKestrune::SignatureToken(kSalt, param, kDocument));
  }
}

TEST_F(ConfigFixture, ErrorsAndGarbageFromTheServerReachTheCaller) {
  LogCapture errors(engine::LogType::Error);
  SetClientSettings(kSalt, 1);
  FakeServer failing(500, "internal trouble");
  analytics_test::ScriptedServer garbage(
      std::vector<analytics_test::ScriptedServer::Mode>(20, analytics_test::ScriptedServer::Mode::Garbage));
  const std::string garbageUrl = garbage.Url().substr(0, garbage.Url().rfind('/'));
  const struct {
    std::string url;
    const char* expected;
  } cases[] = {
      {failing.Url(), "HTTP 500: internal trouble"},
      {garbageUrl, "cannot be used: the server's answer is not HTTP"},
      {"http://127.0.0.1:1", "no answer from the configuration server"},
      // A password in the address is used, never shown.
      {"http://user:secret@127.0.0.1:1", "no answer from the configuration server at http://127.0.0.1:1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Request::SetServerAddress(c.url);
    EXPECT_NE(ErrorOf([] { (void)Request::GetTokens(kBundle); }).find(c.expected), std::string::npos)
        << ErrorOf([] { (void)Request::GetTokens(kBundle); });
    EXPECT_NE(ErrorOf([] { (void)Request::GetCurrentBuildVersion(kBundle, "google_play"); }).find(c.expected),
              std::string::npos);
    EXPECT_NE(ErrorOf([] { (void)Request::Get_TestDevices(); }).find(c.expected), std::string::npos);
    EXPECT_EQ(Request::Validate(kDocument), "");
    EXPECT_TRUE(errors.AnyContains(c.expected)) << "Validate logs why it has no answer";
  }

  analytics_test::ScriptedServer silent({analytics_test::ScriptedServer::Mode::Silent});
  Request::SetServerAddress(silent.Url().substr(0, silent.Url().rfind('/')));
  EXPECT_NE(ErrorOf([] { (void)Request::GetTokens(kBundle); }).find("did not answer in time"), std::string::npos);

  for (const char* body : {"<html>not json</html>", "[1, 2]", "{\"params\": {}}", "", "{\"platforms\": [null]}"}) {
    FakeServer odd(200, body);
    Request::SetServerAddress(odd.Url());
    const auto fetched = Request::FetchTokens(kBundle);
    EXPECT_FALSE(fetched) << body;
    EXPECT_FALSE(fetched.Error().empty()) << body;
  }

  Request::SetServerAddress({});
  EXPECT_NE(ErrorOf([] { (void)Request::GetTokens(kBundle); }).find("no server address"), std::string::npos);
  fs::remove(resources.Dir() / "ConfigServer.json");
  EXPECT_NE(ErrorOf([] { (void)Request::GetTokens(kBundle); }).find("ConfigServer"), std::string::npos);
  EXPECT_FALSE(errors.AnyContains(kSalt));
}

}  // namespace

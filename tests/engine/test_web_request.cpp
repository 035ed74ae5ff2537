// Web requests against servers on 127.0.0.1 started by the tests: a cpp-httplib
// server, a socket that accepts and never answers, and a port that refuses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/CurlLibrary.h"
#include "engine/Runtime.h"
#include "engine/WebRequest.h"
#include "support/HostileServer.h"
#include "support/LogCapture.h"
#include "support/RawHttpEndpoint.h"
#include "support/Sanitizers.h"
#include "platform/ServeInBackground.h"

namespace {

// The server side needs cpp-httplib's library and its pkg-config flags.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
TEST(WebRequest, LocalTestServerIsLinked) {
  // A failing test rather than a skipped one: a build without the library shows red instead of
  // passing with the web request tests absent.
  FAIL() << "cubeflow_tests is built without cpp-httplib (pkg-config cpp-httplib); the web request tests cannot run";
}
#else

using namespace std::chrono_literals;

// What logs and tools show of an address keeps no user name, password or query.
TEST(WebRequest, AnAddressForTheLogKeepsNoCredentialsOrQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@host/path?key=1#part", "https://host/path"},
      {"http://user@host:8080", "http://host:8080"},
      {"http://a:b@c@host/x", "http://host/x"},
      {"http://host/files/a@b?x=1", "http://host/files/a@b"},
      {"https://host/batch", "https://host/batch"},
      {"host/path?token=2", "host/path"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(engine::AddressForLog(url), shown) << url;
}

using engine::WebClient;
using engine::WebRequest;
using engine::WebResponse;
using engine::WebResult;

// A socket on 127.0.0.1 with a port of its own; listening or not.
class RawSocket {
 public:
  // The port field stays 0 from the zero initialisation, so bind picks a free port and getsockname
  // reads back which one. With listening false the port stays reserved but connections to it are
  // refused. With listening true the kernel completes handshakes into a backlog of 64 that nothing
  // here accepts from, so a client connects, sends and then waits.
  explicit RawSocket(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The order matters: the port is known only after bind, and listen runs only when asked for. A
    // failed step is reported as a test failure, and the constructor still finishes.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || (listening && listen(fd_, 64) != 0)) {
      ADD_FAILURE() << "cannot set up a socket on 127.0.0.1";
    }
    port_ = ntohs(address.sin_port);
  }
  ~RawSocket() { close(fd_); }
  int Fd() const { return fd_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Keeps the head of the request it gets as sent and answers 200.
class RecordingServer {
 public:
  std::string Url(const std::string& path) const { return endpoint_.Base() + path; }
  // The request line and header lines, each ending in CRLF.
  std::string Head() {
    // Returns a copy made under the lock, so the caller can search it while a further request
    // overwrites head_.
    std::lock_guard lock(mutex_);
    return head_;
  }

 private:
  std::mutex mutex_;
  std::string head_;
  // Declared after mutex_ and head_, so both exist before the handler can run and are destroyed
  // after the endpoint.
  test_support::RawHttpEndpoint endpoint_{[this](std::size_t, int fd, const std::string& head, const std::string&) {
    {
      std::lock_guard lock(mutex_);
      // Stored before the answer goes out, so a test that already holds its response reads the
      // head of that same request.
      head_ = head;
    }
    test_support::RawHttpEndpoint::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  }};
};

// A cpp-httplib server with one route per behaviour the tests need. Its handlers run on the
// server's own threads, apart from the test thread. The constructor registers the routes, binds,
// then serves; the destructor stops the server before joining.
class LocalServer {
 public:
  LocalServer() {
    server_.Get("/ok", [this](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content("hello", "text/plain");
    });
    // The digits in the path become both status and body: /status/404 answers 404 with "status
    // 404", so a test can check that the body of an error answer is kept.
    server_.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      res.status = std::stoi(req.matches[1]);
      res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    // Sleeps in the handler before answering: /delay/250 holds its answer back for 250 ms. This
    // sets the order in which parallel requests finish.
    server_.Get(R"(/delay/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.matches[1])));
      res.set_content("after " + std::string(req.matches[1]), "text/plain");
    });
    // Reports the request as the server parsed it. For a form POST cpp-httplib decodes the fields
    // into params, so a test compares values after a full round of encoding and decoding. A header
    // or field sent twice shows up once, because the JSON object holds one value per name.
    const auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [name, value] : req.headers) headers[name] = value;
      nlohmann::json params = nlohmann::json::object();
      for (const auto& [name, value] : req.params) params[name] = value;
      // Marks the final answer. The redirect route sends the same header with another value, so a
      // test can tell whose headers the client kept.
      res.set_header("X-Answer", "echo");
      res.set_content(nlohmann::json{{"method", req.method}, {"body", req.body}, {"headers", headers}, {"params", params}}
                          .dump(),
                      "application/json");
    };
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    // Sends to /echo with the status given.
    server_.Post(R"(/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      res.status = std::stoi(req.matches[1]);
      res.set_header("X-Answer", "redirect");
      // A path without a host, which the client has to resolve against the URL it asked: a request
      // to /redirect/301 ends at /echo on the same port.
      res.set_header("Location", "/echo");
    });
    // One request a connection, so that stopping never waits on an idle keep-alive.
    server_.set_keep_alive_max_count(1);
    // Bound before the serving thread starts, so port_ is set and Url gives a usable address as
    // soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = ServeInBackground(server_);
  }
  ~LocalServer() {
    // stop makes the serving loop return, and join then waits for it. Without stop the join would
    // hang; without join, destroying a running std::thread would end the process.
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Atomic because handlers raise it on server threads while the test thread reads it. A followed
  // redirect counts twice, once for /redirect and once for /echo.
  std::atomic<int> requests{0};

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Steps the runtime, with real time passing, until done holds or 10 s went by.
template <class Done>
void PumpUntil(engine::Runtime& runtime, Done done) {
  // The limit lies above the 5 s time-out that most requests here carry, so such a request can
  // fail by itself first. Nothing is returned when time runs out; callers check their condition
  // again afterwards. A condition that already holds steps no frame.
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < giveUp) {
    runtime.Step();
    // Gives network and server threads time between frames instead of spinning through thousands
    // of them.
    std::this_thread::sleep_for(1ms);
  }
}

// The parameter of the suite: each TEST_P body below runs once per value, and Send in the fixture
// turns it into the matching call.
enum class Form { Blocking, Async };

class WebRequestTest : public ::testing::TestWithParam<Form> {
 protected:
  // Runs once before the suite's first test. The three endpoints are shared by its tests, so a
  // test that counts requests has to compare against a count taken at its own start.
  static void SetUpTestSuite() {
    server_ = new LocalServer();
    silent_ = new RawSocket(true);
    refusing_ = new RawSocket(false);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete silent_;
    delete refusing_;
  }

  // Sends in the form under test; the async form must complete on this
  // thread, inside a frame, never inside Send.
  WebResponse Send(const WebRequest& request) {
    // Needs no runtime and no client: the call returns when the response is there.
    if (GetParam() == Form::Blocking) return engine::SendBlocking(request);
    engine::Runtime runtime;
    WebClient client;
    // The handle has to stay in scope while frames are pumped, since frames poll the client only
    // as long as it lives.
    const auto attached = client.AttachTo(runtime);
    const auto mainThread = std::this_thread::get_id();
    std::optional<WebResponse> got;
    int calls = 0;
    auto operation = client.Send(request, [&](const WebResponse& response) {
      ++calls;
      got = response;
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
    });
    EXPECT_EQ(calls, 0) << "completed inside Send";
    // No frame has run since Send, so the request still counts as outstanding, even one that is
    // invalid.
    EXPECT_EQ(client.Outstanding(), 1u);
    // Stops at the first completion or after 10 s. In the second case calls is still 0 and the
    // checks below report it.
    PumpUntil(runtime, [&] { return got.has_value(); });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(operation->Done());
    EXPECT_EQ(client.Outstanding(), 0u);
    // Gives the calling test a response it can compare when no callback came, so the wait fails
    // with a readable error instead of reading an empty optional.
    if (!got) return {WebResult::NetworkError, 0, {}, "test gave up waiting"};
    // The operation handle and the callback are two ways to the same outcome and must agree.
    EXPECT_EQ(operation->Response().result, got->result);
    return *got;
  }

  static LocalServer* server_;
  static RawSocket* silent_;
  static RawSocket* refusing_;
};
// Static members need a definition outside the class. They stay null until SetUpTestSuite fills
// them.
LocalServer* WebRequestTest::server_ = nullptr;
RawSocket* WebRequestTest::silent_ = nullptr;
RawSocket* WebRequestTest::refusing_ = nullptr;

// An error status still counts as an answer, so its status and body are kept: 404 comes with
// "status 404". A refused connection has no answer, hence status 0 and an empty body.
TEST_P(WebRequestTest, TellsSuccessHttpErrorAndRefusedApart) {
  struct Case {
    std::string url;
    WebResult result;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {server_->Url("/ok"), WebResult::Success, 200, "hello"},
      {server_->Url("/status/404"), WebResult::HttpError, 404, "status 404"},
      {server_->Url("/status/503"), WebResult::HttpError, 503, "status 503"},
      {refusing_->Url("/ok"), WebResult::NetworkError, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const WebResponse response = Send(WebRequest::Get(c.url, 5));
    EXPECT_EQ(response.result, c.result) << response.error;
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.Ok(), c.result == WebResult::Success);
    // The error text is present on any failure, HTTP errors included, and empty on success.
    EXPECT_EQ(response.error.empty(), c.result == WebResult::Success);
  }
}

TEST_P(WebRequestTest, AnswersPastTheirBoundFailAndKeepNothing) {
  using hostile::Misbehaviour;
  using Kind = Misbehaviour::Kind;
  std::string manyHeaders;
  // Lines of 51 to 54 bytes, CRLF included: 10 x 51 + 90 x 52 + 900 x 53 + 1000 x 54 = 106890
  // bytes, well past the 64 KB allowed for headers, while the body of that case is just "{}".
  for (int i = 0; i < 2000; ++i) manyHeaders += "X-Pad-" + std::to_string(i) + ": " + std::string(40, 'p') + "\r\n";
  // The body limit is set to 1000 in the loop, so the 1001-byte body is too large by a single
  // byte. The error texts are compared in full, which shows that the intended limit was hit and
  // not some other failure.
  const struct {
    const char* name;
    Misbehaviour misbehaviour;
    const char* error;
  } cases[] = {
      {"a body that never ends", {Kind::Endless, "", 0}, "the answer is larger than 1000 bytes"},
      {"a Content-Length past the bound", {Kind::Answer, test_support::Answer("200 OK", std::string(1001, 'x')), 0},
       "the answer is larger than 1000 bytes"},
      {"headers past their bound", {Kind::Answer, test_support::Answer("200 OK", "{}", manyHeaders), 0},
       "the answer's headers are larger than 64 KB"},
      {"an answer that is not HTTP", {Kind::Garbage, "", 0}, "the server's answer is not HTTP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hostile::HostileServer server(c.misbehaviour);
    WebRequest request = WebRequest::Get(server.Url(), 5);
    request.maxAnswerBytes = 1000;
    const WebResponse response = Send(request);
    EXPECT_EQ(response.result, WebResult::BadAnswer) << response.error;
    EXPECT_EQ(response.error, c.error);
    // What arrived before the limit was passed is dropped, so a caller can't mistake a cut-off
    // body for an answer.
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(response.headers.empty());
  }
  // The other side of the boundary: 1000 bytes pass where 1001 fail.
  hostile::HostileServer exact({Kind::Answer, test_support::Answer("200 OK", std::string(1000, 'x')), 0});
  WebRequest request = WebRequest::Get(exact.Url(), 5);
  request.maxAnswerBytes = 1000;
  EXPECT_EQ(Send(request).body, std::string(1000, 'x')) << "an answer of the bound itself is taken";
}

// The kernel accepts the connection on behalf of the listening socket, so connecting succeeds and
// it is the wait for an answer that runs out after 1 s. No status line arrived, hence status 0.
TEST_P(WebRequestTest, ServerThatNeverAnswersTimesOut) {
  const WebResponse response = Send(WebRequest::Get(silent_->Url("/never"), 1));
  EXPECT_EQ(response.result, WebResult::Timeout) << response.error;
  EXPECT_EQ(response.status, 0);
  EXPECT_FALSE(response.error.empty());
}

TEST_P(WebRequestTest, FormPostCarriesFieldsAndHeaders) {
  // The values hold characters with a meaning in form encoding, and non-ASCII text. If "&" and "="
  // went out unescaped, the server would split "{"a": 1} & b=c" and see a further field.
  WebRequest request = WebRequest::PostForm(server_->Url("/echo"), {{"appData", "{\"a\": 1} & b=c"}, {"bundle", "é ü"}}, 5);
  request.headers = {{"param", "638000000000000000"}, {"token", "0123abcd"}};
  const WebResponse response = Send(request);
  ASSERT_EQ(response.result, WebResult::Success) << response.error;
  const auto echo = nlohmann::json::parse(response.body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["params"]["appData"], "{\"a\": 1} & b=c");
  EXPECT_EQ(echo["params"]["bundle"], "é ü");
  // The request names no content type itself; PostForm requests get this one.
  EXPECT_EQ(echo["headers"]["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(echo["headers"]["param"], "638000000000000000");
  EXPECT_EQ(echo["headers"]["token"], "0123abcd");
}

TEST_P(WebRequestTest, HeaderLinesGoOutAsGiven) {
  // The echo route shows headers after parsing, which hides spacing and line ends. This server
  // keeps the text that came over the wire.
  RecordingServer recorder;
  WebRequest request = WebRequest::Get(recorder.Url("/devices"), 5);
  request.headers = {{"Accept", "application/json"}, {"X-Empty", ""}, {"X-Spaced", "a b\tc"}};
  const WebResponse response = Send(request);
  ASSERT_EQ(response.result, WebResult::Success) << response.error;
  EXPECT_EQ(response.body, "ok");
  const std::string head = recorder.Head();
  // Searching backwards from position 0 can match only at the very start, so this checks the first
  // line of the request.
  EXPECT_EQ(head.rfind("GET /devices HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nAccept: application/json\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Accept: */*"), std::string::npos) << "the given Accept must replace the default";
  // A header with an empty value is still sent, as a bare name and colon with nothing after it.
  EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Spaced: a b\tc\r\n"), std::string::npos) << head;
}

TEST_P(WebRequestTest, BodyPostSendsTextAsGiven) {
  WebRequest request;
  request.method = WebRequest::Method::PostBody;
  request.url = server_->Url("/echo");
  request.body = R"({"events":[{"name":"StartSession"}]})";
  request.headers = {{"Content-Type", "application/json"}};
  WebResponse response = Send(request);
  ASSERT_EQ(response.result, WebResult::Success) << response.error;
  auto echo = nlohmann::json::parse(response.body);
  // The text arrives unchanged, with no form encoding applied to a PostBody request.
  EXPECT_EQ(echo["body"], request.body);
  EXPECT_EQ(echo["headers"]["Content-Type"], "application/json");

  request.body.clear();  // an empty POST is still a POST
  response = Send(request);
  ASSERT_EQ(response.result, WebResult::Success) << response.error;
  echo = nlohmann::json::parse(response.body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["body"], "");
}

// Many clients turn a POST into a GET on 301, 302 or 303. Here all five statuses must repeat the
// POST with the same body and content type.
TEST_P(WebRequestTest, RedirectedPostStaysAPostWithItsBodyAndTheLastAnswersHeadersAreKept) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    WebRequest request;
    request.method = WebRequest::Method::PostBody;
    request.url = server_->Url("/redirect/" + std::to_string(status));
    request.body = R"({"events":[]})";
    request.headers = {{"Content-Type", "application/json"}};
    request.timeoutSeconds = 5;
    const WebResponse response = Send(request);
    ASSERT_EQ(response.result, WebResult::Success) << response.error;
    const auto echo = nlohmann::json::parse(response.body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], request.body);
    // Asked for in lower case although the server sends X-Answer, so the lookup must ignore case.
    // The value "echo" belongs to the last answer; the redirect itself said "redirect".
    EXPECT_EQ(response.Header("x-answer"), "echo");
    // Only the redirect answer carried a Location, so finding none shows that its headers were
    // dropped.
    EXPECT_EQ(response.Header("Location"), std::nullopt);
    EXPECT_EQ(response.Header("Content-Type"), "application/json");
  }
}

TEST_P(WebRequestTest, HttpsRefusesAnUntrustedCertificate) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run side by side from sharing a directory.
  const fs::path dir = fs::path(::testing::TempDir()) / ("web_tls_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string cert = (dir / "cert.pem").string();
  const std::string key = (dir / "key.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                           "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no openssl command to make a self-signed certificate";
  }
  httplib::SSLServer server(cert.c_str(), key.c_str());
  // This has to come before the thread starts: a failing ASSERT returns from the test, and
  // returning with an unjoined thread would end the process. The checks after the start use EXPECT
  // for the same reason.
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> served{0};
  server.Get("/ok", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("hello", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread = ServeInBackground(server);

  const WebResponse response = Send(WebRequest::Get("https://127.0.0.1:" + std::to_string(port) + "/ok", 5));
  EXPECT_EQ(response.result, WebResult::NetworkError);
  EXPECT_NE(response.error.find("certificate"), std::string::npos) << response.error;
  // The refusal comes during the handshake, before the GET is sent, so the handler does not run.
  EXPECT_EQ(served.load(), 0);
  server.stop();
  thread.join();
  fs::remove_all(dir);
}

TEST_P(WebRequestTest, BadInputIsRejectedBeforeAnythingIsSent) {
  // A URL that works, so a bad request that slipped through would reach the server and raise its
  // counter.
  const std::string ok = server_->Url("/echo");
  auto get = [](std::string url) { return WebRequest::Get(std::move(url), 5); };
  // This helper and the next start from a valid request and change one part, so a rejection points
  // at that part.
  auto withHeader = [&](std::string name, std::string value) {
    WebRequest r = get(ok);
    r.headers = {{std::move(name), std::move(value)}};
    return r;
  };
  auto withBody = [&](std::string body) {
    WebRequest r = get(ok);
    r.method = WebRequest::Method::PostBody;
    r.body = std::move(body);
    return r;
  };
  struct Case {
    const char* what;
    WebRequest request;
  };
  WebRequest getWithBody = get(ok);
  getWithBody.body = "x";
  // Strings with a NUL inside are built with an explicit length, since construction from a plain
  // literal would stop at the NUL. The overlong case, C0 AF, spells "/" (2F) in two bytes, which
  // UTF-8 forbids although the bit pattern decodes.
  const std::vector<Case> cases = {
      {"empty URL", get("")},
      {"no scheme", get("127.0.0.1/echo")},
      {"other scheme", get("ftp://127.0.0.1/echo")},
      {"file scheme", get("file:///etc/passwd")},
      {"space in URL", get(ok + "?a=b c")},
      {"line break in URL", get(ok + "\r\nX-Injected: 1")},
      {"no host", get("http://")},
      {"broken host", get("http://[::1/echo")},
      {"line break in header value", withHeader("X-Ok", "a\r\nX-Injected: 1")},
      {"bare LF in header value", withHeader("X-Ok", "a\nX-Injected: 1")},
      {"NUL in header value", withHeader("X-Ok", std::string("a\0b", 3))},
      {"line break in header name", withHeader("X-Ok\r\nX-Injected", "1")},
      {"colon in header name", withHeader("X-Injected: 1\r\nX", "1")},
      {"empty header name", withHeader("", "1")},
      {"body not UTF-8", withBody("\xff\xfe\x00\x01")},
      {"overlong UTF-8 body", withBody("\xc0\xaf")},
      {"NUL in body", withBody(std::string("{\0}", 3))},
      {"form value not UTF-8", WebRequest::PostForm(ok, {{"a", "\xff"}}, 5)},
      {"negative time-out", WebRequest::Get(ok, -1)},
      {"GET with a body", getWithBody},
  };
  // The server is shared with the suite's other tests, so the check needs the difference and not
  // the total.
  const int before = server_->requests.load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the async form even these requests must complete in a frame: Send in the fixture checks
    // that no callback ran before the first step.
    const WebResponse response = Send(c.request);
    EXPECT_EQ(response.result, WebResult::InvalidRequest) << response.error;
    EXPECT_FALSE(response.error.empty());
    EXPECT_EQ(response.status, 0);
  }
  EXPECT_EQ(server_->requests.load(), before) << "an invalid request reached the server";
}

// Gives the two runs readable name endings, Blocking and Async, in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothForms, WebRequestTest, ::testing::Values(Form::Blocking, Form::Async),
                         [](const auto& info) { return info.param == Form::Blocking ? "Blocking" : "Async"; });

TEST(WebClient, SeveralRequestsCompleteInTheOrderTheyFinish) {
  LocalServer server;
  RawSocket refusing(false);
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  WebClient client;
  const auto mainThread = std::this_thread::get_id();
  // The delays leave room for a loaded machine running under a sanitizer,
  // where even the quick answers take a while.
  const std::vector<std::string> urls = {server.Url("/delay/1200"), server.Url("/delay/500"), server.Url("/ok"),
                                         server.Url("/status/500"), refusing.Url("/")};
  std::vector<int> finished;
  std::vector<WebResponse> responses(urls.size());
  std::vector<std::shared_ptr<const engine::WebOperation>> operations;
  for (size_t i = 0; i < urls.size(); ++i) {
    operations.push_back(client.Send(WebRequest::Get(urls[i], 5), [&, i](const WebResponse& response) {
      EXPECT_EQ(std::this_thread::get_id(), mainThread);
      finished.push_back(static_cast<int>(i));
      responses[i] = response;
    }));
  }
  EXPECT_EQ(client.Outstanding(), urls.size());
  // Send attached the client to the current runtime by itself.
  PumpUntil(runtime, [&] { return finished.size() == urls.size(); });
  ASSERT_EQ(finished.size(), urls.size());
  EXPECT_EQ(client.Outstanding(), 0u);

  EXPECT_EQ(responses[0].body, "after 1200");
  EXPECT_EQ(responses[1].body, "after 500");
  EXPECT_EQ(responses[2].body, "hello");
  EXPECT_EQ(responses[3].result, WebResult::HttpError);
  EXPECT_EQ(responses[3].status, 500);
  EXPECT_EQ(responses[4].result, WebResult::NetworkError);
  for (size_t i = 0; i < operations.size(); ++i) {
    EXPECT_TRUE(operations[i]->Done());
    EXPECT_EQ(operations[i]->Response().body, responses[i].body);
  }
  // The slow ones finish last, slowest last, whatever the order of sending.
  EXPECT_EQ(finished[3], 1);
  EXPECT_EQ(finished[4], 0);
}

// Sends a request from a routine and notes the frame before and after the wait, so a test can see
// that the routine gave up control in between.
class Fetcher : public engine::Component {
 public:
  std::string url;
  std::optional<WebResponse> got;
  // -1 means that the routine has not reached this point.
  long long sentFrame = -1;
  long long resumedFrame = -1;

  // Fetch reads url, so url has to be set before Awake runs.
  void Awake() override { StartRoutine(Fetch()); }

 private:
  engine::Routine Fetch() {
    auto operation = engine::Web().Send(WebRequest::Get(url, 5));
    sentFrame = runtime().time().frameCount;
    co_await engine::WaitForWeb(operation);
    resumedFrame = runtime().time().frameCount;
    // Set last: once got has a value, both frame numbers are final, and the test waits on got
    // alone.
    got = operation->Response();
  }
};

TEST(WebClient, RoutineAwaitsARequest) {
  LocalServer server;
  engine::Runtime runtime;
  const auto attached = engine::Web().AttachTo(runtime);
  // Between this call and EndConstruction the component exists but has not been awakened, which
  // leaves room to set url first.
  runtime.BeginConstruction();
  auto& fetcher = runtime.CreateObject("Loader").AddComponent<Fetcher>();
  fetcher.url = server.Url("/ok");
  runtime.EndConstruction();
  PumpUntil(runtime, [&] { return fetcher.got.has_value(); });
  ASSERT_TRUE(fetcher.got.has_value());
  EXPECT_EQ(fetcher.got->body, "hello");
  // Strictly greater: the routine resumes in a later frame than the one that sent, however fast
  // the server answers.
  EXPECT_GT(fetcher.resumedFrame, fetcher.sentFrame);
}

// The attachment lasts as long as its handle: without it frames do not poll;
// a handle that outlives its runtime, or one that a newer handle replaced,
// ends nothing.
TEST(WebClient, AttachmentLastsAsLongAsItsHandleAndItsRuntime) {
  LocalServer server;
  WebClient client;
  int done = 0;
  const auto count = [&done](const WebResponse&) { ++done; };
  // Declared outside the block so that it is still held after the runtime is gone.
  engine::Subscription outlived;
  {
    engine::Runtime runtime;
    auto attached = client.AttachTo(runtime);
    client.Send(WebRequest::Get(server.Url("/ok"), 5), count);
    // Detached before the first step. The 40 frames that follow take at least 200 ms, ample for a
    // local answer to arrive, yet the callback must not run.
    attached.Reset();
    for (int i = 0; i < 40; ++i) {
      runtime.Step();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(done, 0) << "polled with no attachment";
    EXPECT_EQ(client.Outstanding(), 1u);

    auto replaced = client.AttachTo(runtime);
    outlived = client.AttachTo(runtime);
    // The second AttachTo replaced the first, so resetting the older handle must leave the newer
    // attachment working. The request sent before the detachment was kept and completes now.
    replaced.Reset();
    PumpUntil(runtime, [&] { return done == 1; });
    EXPECT_EQ(done, 1);
  }
  // The runtime this handle refers to is already destroyed; the reset must be harmless.
  outlived.Reset();
  // A later runtime is served again through an attachment of its own.
  engine::Runtime next;
  const auto attached = client.AttachTo(next);
  client.Send(WebRequest::Get(server.Url("/ok"), 5), count);
  PumpUntil(next, [&] { return done == 2; });
  EXPECT_EQ(done, 2);
}

// The silent server sends no answer, so the request is still in flight when the block ends. The
// client was declared last and is therefore destroyed first, while its runtime still exists.
TEST(WebClient, ClosingTheClientEndsWhatIsInFlight) {
  RawSocket silent(true);
  // Held outside the block: the operation outlives its client and can still be asked for the
  // outcome.
  std::shared_ptr<const engine::WebOperation> operation;
  bool called = false;
  {
    engine::Runtime runtime;
    const engine::Runtime::Scope current(runtime);
    WebClient client;
    operation = client.Send(WebRequest::Get(silent.Url("/"), 0), [&](const WebResponse&) { called = true; });
    runtime.StepFrames(3);
    EXPECT_FALSE(operation->Done());
  }
  EXPECT_TRUE(operation->Done());
  EXPECT_EQ(operation->Response().result, WebResult::NetworkError);
  // Closing marks the operation done with an error but does not run the callback, whose captures
  // might be gone by then.
  EXPECT_FALSE(called);
}

// With every descriptor in use, a request fails and says why; making the
// client threw, which ended the process.
TEST(WebClient, ARequestWithNoDescriptorLeftFailsAndSaysWhy) {
  SKIP_WHERE_SANITIZERS_NEED_DESCRIPTORS();
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  // The library is loaded, as after any earlier request of the process.
  ASSERT_TRUE(engine::web::Curl());
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  const rlimit full{static_cast<rlim_t>(lowestFree), limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
  std::optional<WebResponse> response;
  {
    WebClient client;
    client.Send(WebRequest::Get("http://127.0.0.1:1/", 5), [&](const WebResponse& r) { response = r; });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    PumpUntil(runtime, [&] { return response.has_value(); });
  }
  ASSERT_TRUE(response);
  EXPECT_EQ(response->result, WebResult::NetworkError);
  EXPECT_NE(response->error.find("cannot create the web client's event set: Too many open files"), std::string::npos)
      << response->error;
}

TEST(WebClient, ACallbackMaySendTheNextRequest) {
  LocalServer server;
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  WebClient client;
  std::vector<std::string> bodies;
  // The second Send happens while the client is delivering the first completion, so the client has
  // to accept new requests at that moment. Both callbacks refer to variables of the test, which
  // outlive them.
  client.Send(WebRequest::Get(server.Url("/ok"), 5), [&](const WebResponse& first) {
    bodies.push_back(first.body);
    client.Send(WebRequest::Get(server.Url("/status/201"), 5),
                [&](const WebResponse& second) { bodies.push_back(second.body); });
  });
  PumpUntil(runtime, [&] { return bodies.size() == 2; });
  EXPECT_EQ(bodies, (std::vector<std::string>{"hello", "status 201"}));
}

// A completion that throws is logged; the completions after it still run.
TEST(WebClient, AThrowingCallbackIsLoggedAndTheOthersStillRun) {
  LocalServer server;
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  WebClient client;
  LogCapture exceptions(engine::LogType::Exception);
  int done = 0;
  for (int i = 0; i < 2; ++i) {
    client.Send(WebRequest::Get(server.Url("/ok"), 5), [&](const WebResponse&) {
      // done is raised before the throw, so both completions count and the wait can end. Whichever
      // request finishes first is the one that throws.
      if (done++ == 0) throw std::runtime_error("callback broke");
    });
  }
  PumpUntil(runtime, [&] { return done == 2; });
  EXPECT_EQ(done, 2);
  EXPECT_EQ(exceptions.Count(), 1u);
  // The logged text is a fixed prefix followed by the exception's own message.
  EXPECT_TRUE(exceptions.Has(engine::LogType::Exception, "Web request callback threw: callback broke"));
}

#endif  // CPPHTTPLIB_OPENSSL_SUPPORT

}  // namespace

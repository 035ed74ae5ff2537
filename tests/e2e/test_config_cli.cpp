// cubeflow config and cubeflow crypt as a publisher runs them: the binary
// against a local configuration server, exit codes, and what is written.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "platform/configserver/ConfigServer.h"
#include "support/ChildEnvironment.h"
#include "support/HostileServer.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"
#include "support/TempResources.h"

namespace {

namespace fs = std::filesystem;
namespace cs = platform::configserver;
using engine::Json;

// Starts the cubeflow binary as a child process and checks its exit code, output, peak memory and
// the files it leaves. Process owns the child and its pipes, Cubeflow runs one command to its end,
// and ConfigCli adds a temporary resources folder, a documents folder and, on request, a
// configuration server inside the test process. Tests of the serve command run the server as a
// second child instead: they read its address from its first line, talk to it through further
// children, then signal it and collect it with Finish. Across the tests, exit code 2 stands for a
// wrong command line and 1 for a command that failed.
constexpr const char* kSalt = "cli-test-salt-of-thirty-one-chr";
// Tests compare this text byte for byte with a file from --out, but only as parsed JSON with the
// stored asset.
constexpr const char* kDocument =
    R"({"platforms": [{"platform": "google_play", "params": {"mopub_interstitial": "unit-i", "admob_app_id": "ca-1~2"}}]})";

// A code of -1 means the process did not exit by itself, for instance because a signal ended it.
struct Outcome {
  int code = -1;
  std::string out, err;
  long maxResidentKB = 0;
};

// Blocks until end of file, which comes only when every copy of the pipe's write end is closed, in
// the child as well as here.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// A cubeflow process with its standard streams on pipes.
class Process {
 public:
  // maxDescriptors, when given, is the process's limit of open files (ulimit -n).
  explicit Process(const std::vector<std::string>& args, rlim_t maxDescriptors = 0) {
    // Index 0 is the reading end and 1 the writing end. The child takes in[0], out[1] and err[1],
    // the parent the other three.
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
    std::vector<std::string> words = {CUBEFLOW_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    // Made before the fork: the test process may have other threads, and a child forked from it
    // should not allocate memory before its exec. words has to live as long as argv is in use.
    const std::vector<char*> argv = ExecArray(words);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Soft and hard limit are both set, so the program cannot raise its own. With 0 the limit is
      // left as inherited.
      const rlimit limit{maxDescriptors, maxDescriptors};
      if (maxDescriptors > 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // The child must drop its copy of in[1] above all: while that is open, its own standard
      // input would never reach an end.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends are closed here by now. With out[1] or err[1] still open in the parent,
    // Drain would wait for ever.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    // Reached with a live child when a failed ASSERT leaves the test before Finish. A child
    // already collected must not be signalled, since its process id may belong to another process
    // by then.
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  // A copy would close the same descriptors and kill the same child a second time.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Closing is what tells a child that reads to the end that the input is over, so this can be
  // called once per process. Finish recognises a closed input by the -1.
  void Input(const std::string& text) {
    if (!text.empty()) (void)!::write(in_, text.data(), text.size());
    ::close(in_);
    in_ = -1;
  }
  // The first line of standard output, waiting up to ten seconds.
  std::string FirstLine() {
    std::string line;
    char c;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      // Waits in slices of 100 ms, so the deadline is looked at again even when nothing arrives.
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      // Reads one byte at a time so that output after the line break stays in the pipe for Finish.
      // At end of file or at the deadline, what has come so far is the answer, possibly nothing.
      if (::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  // Must come before Finish, after which the process id is no longer this child's.
  void Signal(int signal) { ::kill(pid_, signal); }
  // Whether the process has ended within limit (Finish then collects it).
  bool EndsWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      siginfo_t info{};
      // WNOWAIT leaves the ended child to be collected, so Finish can still read its status and
      // memory. With WNOHANG the call also succeeds when nothing has ended, and only si_pid, still
      // 0 then, tells the two apart.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  Outcome Finish() {
    // A child that reads its standard input would otherwise wait for more, and never end.
    if (in_ >= 0) Input("");
    Outcome run;
    // The pipes are emptied before the wait: a child blocked on a full pipe cannot exit. A line
    // already taken by FirstLine is not in this text.
    run.out = Drain(out_);
    run.err = Drain(err_);
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    waited_ = true;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // wait4 reports on this one child, so the figure is not mixed with that of other children.
    // Linux gives it in kilobytes.
    run.maxResidentKB = usage.ru_maxrss;
    return run;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
};

Outcome Cubeflow(const std::vector<std::string>& args, const std::string& input = "") {
  Process process(args);
  process.Input(input);
  return process.Finish();
}

class ConfigCli : public ::testing::Test {
 protected:
  ConfigCli() {
    // The client reads its salt from here and StartServer hands the same one to the server. Two
    // seconds is how long the client waits for an answer.
    resources.Write("ConfigServer", Json{{"salt", kSalt}, {"time-out seconds", 2}}.dump());
    resources.Write("SdkSettings", R"({"application identifier": "com.example.game"})");
    documents = resources.Dir() / "documents";
    fs::create_directories(documents);
    std::ofstream(documents / "com.example.game.json") << kDocument;
    // Cut off in the middle on purpose: the server has the file, but it does not parse.
    std::ofstream(documents / "com.example.broken.json") << "{\"platforms\": [";
    std::ofstream(documents / "testdevices.txt") << "device-a\n";
  }
  ~ConfigCli() override {
    // Stops the server while its documents folder still exists, since members are destroyed after
    // this body. Tests that never called StartServer have none.
    if (server) server->Stop();
  }
  // ASSERT can only be used in a function returning void, hence the server is left in a member
  // instead of being returned.
  void StartServer() {
    cs::ServerOptions options;
    options.dir = documents;
    options.salt = kSalt;
    auto created = cs::ConfigServer::Create(std::move(options));
    ASSERT_TRUE(created) << created.Error();
    server = std::move(created).Value();
    const engine::Status started = server->Start();
    ASSERT_TRUE(started) << started.Error();
  }
  // cubeflow config --server <local, or at> --resources <temp> args...
  Outcome Config(std::vector<std::string> args, const std::string& at = "") {
    // An explicit address wins, then the fixture's server, then a port where nothing is expected
    // to answer. Tests of failure rely on the last simply by not calling StartServer.
    const std::string address = !at.empty() ? at : server ? server->Url() : "http://127.0.0.1:1";
    args.insert(args.begin(), {"config", "--server", address, "--resources", resources.Dir().string()});
    Outcome run = Cubeflow(args);
    // Every command sent through this helper is thereby also checked for printing the salt.
    EXPECT_EQ(run.out.find(kSalt), std::string::npos);
    EXPECT_EQ(run.err.find(kSalt), std::string::npos);
    return run;
  }
  fs::path Asset() const { return resources.Dir() / "KestruneIDSettings.json"; }

  TempResources resources;
  fs::path documents;
  std::unique_ptr<cs::ConfigServer> server;
};

TEST_F(ConfigCli, FetchStoresOnlyADocumentThatParses) {
  StartServer();
  const Outcome fetched = Config({"fetch", "com.example.game"});
  EXPECT_EQ(fetched.code, 0) << fetched.err;
  EXPECT_NE(fetched.out.find("stored the configuration of com.example.game (platforms: google_play)"), std::string::npos);
  EXPECT_EQ(Json::parse(resources.Read("KestruneIDSettings"))["JsonString"], Json::parse(kDocument));
  // Taken after the good fetch, so that each refused one below can be shown to leave the asset
  // alone.
  const std::string before = resources.Read("KestruneIDSettings");

  // A document that does not parse, one that does not exist, and a name that tries to climb out of
  // the folder.
  for (const char* bundle : {"com.example.broken", "com.example.none", "../documents/com.example.game"}) {
    const Outcome refused = Config({"fetch", bundle});
    EXPECT_EQ(refused.code, 1) << bundle;
    EXPECT_NE(refused.err.find("cubeflow config fetch: "), std::string::npos) << refused.err;
    EXPECT_EQ(resources.Read("KestruneIDSettings"), before) << bundle << ": the asset stays as it was";
  }

  // With --out the document is written just as the server sent it, without the "JsonString"
  // wrapper of the asset.
  const fs::path out = resources.Dir() / "fetched.json";
  EXPECT_EQ(Config({"fetch", "com.example.game", "--out", out.string()}).code, 0);
  std::ifstream in(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kDocument);
  EXPECT_EQ(Config({"fetch", "com.example.broken", "--out", (resources.Dir() / "no.json").string()}).code, 1);
  EXPECT_FALSE(fs::exists(resources.Dir() / "no.json"));
}

TEST_F(ConfigCli, ValidateVersionAndTestDevicesPrintTheServersAnswers) {
  StartServer();
  const fs::path good = resources.Dir() / "good.json";
  const fs::path bad = resources.Dir() / "bad.json";
  std::ofstream(good) << kDocument;
  // Wrong only in its capital letters: the platform name must match exactly.
  std::ofstream(bad) << R"({"platforms": [{"platform": "Google_Play", "params": {}}]})";
  resources.Write("KestruneIDSettings", Json{{"JsonString", Json::parse(kDocument)}}.dump());

  const Outcome valid = Config({"validate", good.string()});
  EXPECT_EQ(valid.code, 0) << valid.err;
  EXPECT_EQ(valid.out, "valid\n");
  EXPECT_EQ(Config({"validate", Asset().string()}).code, 0) << "a token asset validates as its document";
  const Outcome invalid = Config({"validate", bad.string()});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_NE(invalid.out.find("not valid\n  platform entry 1: \"platform\" is not google_play"), std::string::npos)
      << invalid.out;
  EXPECT_EQ(Config({"validate", (resources.Dir() / "none.json").string()}).code, 1);

  // Asking counts the version up, so the same command gives 1 and then 2.
  EXPECT_EQ(Config({"version", "com.example.game", "google_play"}).out, "1\n");
  EXPECT_EQ(Config({"version", "com.example.game", "google_play"}).out, "2\n");
  EXPECT_EQ(Config({"test-devices"}).out, "device-a\n");
  // A list written on another system, with a line made to drive a terminal.
  std::ofstream(documents / "testdevices.txt") << "device-a\r\ndevice-\x1b[2Jb\n";
  EXPECT_EQ(Config({"test-devices"}).out, "device-a\r\ndevice-\\u001b[2Jb\n");
}

TEST_F(ConfigCli, CheckReportsTheSelfCheckAndTheTokens) {
  resources.Write("KestruneIDSettings", Json{{"JsonString", Json::parse(kDocument)}}.dump());
  // No server runs in this test, so the check has to succeed from the files in the resources
  // folder.
  const Outcome check = Config({"check"});
  EXPECT_EQ(check.code, 0) << check.err;
  EXPECT_NE(check.out.find("SDK structure: passed"), std::string::npos);
  EXPECT_NE(check.out.find("mopub_interstitial   present"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("mopub_rewarded       missing"), std::string::npos) << check.out;

  // Here the document is JSON inside a string, and it holds an error in place of platforms.
  resources.Write("KestruneIDSettings", R"({"JsonString": "{\"error\": \"gone\"}"})");
  const Outcome broken = Config({"check"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.err.find("carries no tokens"), std::string::npos) << broken.err;
}

TEST_F(ConfigCli, ServerTroubleAndWrongCommandLinesHaveTheirExitCodes) {
  const Outcome unreachable = Config({"version", "com.example.game", "google_play"});
  EXPECT_EQ(unreachable.code, 1);
  EXPECT_NE(unreachable.err.find("no answer from the configuration server"), std::string::npos) << unreachable.err;
  EXPECT_EQ(Config({"test-devices"}).code, 1);

  // Too few or too many arguments, unknown words, a port that is no number or above 65535, an
  // option of another subcommand, and an option without its value.
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"nonsense"},
      {"fetch"},
      {"fetch", "a", "b"},
      {"version", "com.example.game"},
      {"validate"},
      {"test-devices", "extra"},
      {"serve"},
      {"serve", "--dir", "x", "--port", "http"},
      {"serve", "--dir", "x", "--port", "70000"},
      {"fetch", "a", "--dir", "x"},
      {"check", "--bogus"},
      {"fetch", "a", "--out"},
  };
  for (const auto& args : usage) {
    const Outcome run = Config(args);
    EXPECT_EQ(run.code, 2) << ::testing::PrintToString(args) << run.err;
    EXPECT_NE(run.err.find("usage: cubeflow config"), std::string::npos);
  }
  // The command line itself is in order here, so the failure gives 1 and not 2.
  const Outcome noDir = Config({"serve", "--dir", (resources.Dir() / "missing").string(), "--port", "0"});
  EXPECT_EQ(noDir.code, 1);
  EXPECT_NE(noDir.err.find("is not a directory"), std::string::npos) << noDir.err;
}

TEST_F(ConfigCli, ServeAnswersAPublishersSessionAndStopsOnInterrupt) {
  // Port 0 lets the system pick a free one, which the test can learn only from the server's first
  // line.
  Process serve({"config", "--resources", resources.Dir().string(), "serve", "--dir", documents.string(), "--port", "0"});
  const std::string first = serve.FirstLine();
  const std::string prefix = "configuration server on ";
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  const std::string url = first.substr(prefix.size(), first.find(' ', prefix.size()) - prefix.size());
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << "it binds to loopback by default";

  const std::vector<std::string> common = {"config", "--server", url, "--resources", resources.Dir().string()};
  const auto with = [&common](std::vector<std::string> args) {
    args.insert(args.begin(), common.begin(), common.end());
    return Cubeflow(args);
  };
  // The order matters: validate reads the asset that this fetch stores, and the version numbers
  // need a store that is still whole.
  EXPECT_EQ(with({"fetch", "com.example.game"}).code, 0);
  EXPECT_EQ(with({"validate", Asset().string()}).out, "valid\n");
  EXPECT_EQ(with({"version", "com.example.game", "google_play"}).out, "1\n");
  EXPECT_EQ(with({"version", "com.example.game", "google_play"}).out, "2\n");
  EXPECT_EQ(with({"fetch", "a b"}).code, 1);
  // A versions store damaged under the server: each answer says why, and so
  // does the server's own line.
  std::ofstream(documents / "versions.db", std::ios::trunc) << "not a database, not at all";
  const Outcome damaged = with({"version", "com.example.game", "google_play"});
  EXPECT_EQ(damaged.code, 1);
  EXPECT_NE(damaged.err.find("HTTP 500"), std::string::npos) << damaged.err;

  // Finish reads until the server closes its output, so the signal has to be sent first.
  serve.Signal(SIGINT);
  const Outcome stopped = serve.Finish();
  EXPECT_EQ(stopped.code, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("POST /api/getApp/com.example.game 200"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("POST /api/getApp/a%20b 400"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("POST /api/incrementVersion/com.example.game/google_play 500 (file is not a database)"),
            std::string::npos)
      << stopped.out;
  EXPECT_NE(stopped.out.find("stopped"), std::string::npos);
  EXPECT_EQ(stopped.out.find(kSalt), std::string::npos);
}

TEST_F(ConfigCli, AnswersPastTheirBoundAndAnswersThatAreNotHttpAreSaidToBeSo) {
  hostile::HostileServer endless(hostile::Misbehaviour{hostile::Misbehaviour::Kind::Endless, "", 0});
  const Outcome fetched = Config({"fetch", "com.example.game"}, endless.Base());
  EXPECT_EQ(fetched.code, 1);
  EXPECT_NE(fetched.err.find("the answer is larger than 4 MB"), std::string::npos) << fetched.err;
  // Holds because no fetch in this test has succeeded before.
  EXPECT_FALSE(fs::exists(Asset())) << "nothing is written";
  // 200 * 1024 KB is 200 MB: ample room for the process and a 4 MB answer, but not for one that is
  // kept as it keeps coming.
  EXPECT_LT(fetched.maxResidentKB, 200 * 1024) << "an endless answer is not kept";
  std::cout << "[ figures  ] config fetch against an endless answer: peak resident " << fetched.maxResidentKB / 1024
            << " MB\n";

  hostile::HostileServer garbage(hostile::Misbehaviour{hostile::Misbehaviour::Kind::Garbage, "", 0});
  // Two commands, so that the wording is checked for both ways of asking. The second check of the
  // message keeps a misleading cause out of it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"test-devices"}, {"version", "com.example.game", "google_play"}}) {
    const Outcome run = Config(args, garbage.Base());
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("the server's answer is not HTTP"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("invalid URL"), std::string::npos) << run.err;
  }
}

// A document with this many platform entries, each with a few tokens.
std::string DocumentWithPlatforms(int count) {
  // An entry takes about 150 bytes when dumped, so 2000 make about 300 KB and 40000 about 6 MB.
  // The tests below choose their counts by that.
  Json platforms = Json::array();
  for (int i = 0; i < count; ++i) {
    platforms.push_back({{"bundle", "com.example.game" + std::to_string(i)},
                         {"platform", "google_play"},
                         {"params", {{"mopub_interstitial", "unit-" + std::to_string(i)}, {"amplitude", std::string(32, 'a')}}}});
  }
  return Json{{"platforms", platforms}}.dump();
}

TEST_F(ConfigCli, LargeDocumentsAreValidatedUpToTheLimitAndA413IsSaidToBeOne) {
  StartServer();
  const fs::path large = resources.Dir() / "large.json";
  std::ofstream(large) << DocumentWithPlatforms(2000);
  ASSERT_GT(fs::file_size(large), 100u * 1024);
  const Outcome valid = Config({"validate", large.string()});
  EXPECT_EQ(valid.code, 0) << valid.err;
  EXPECT_EQ(valid.out, "valid\n");

  const fs::path huge = resources.Dir() / "huge.json";
  // Over the server's limit, within what the tool reads of a file.
  std::ofstream(huge) << DocumentWithPlatforms(40000);
  // These two checks keep the test honest: a file below the server's limit would be accepted, and
  // one past 8 MB might be turned away before any request was made.
  ASSERT_GT(fs::file_size(huge), static_cast<std::uintmax_t>(cs::kMaxDocumentBytes));
  ASSERT_LT(fs::file_size(huge), 8u << 20);
  const Outcome refused = Config({"validate", huge.string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("answered HTTP 413 (the request is too large for it)"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("no answer"), std::string::npos) << refused.err;
}

TEST_F(ConfigCli, OnlyRegularFilesInsideTheFolderAreServed) {
  // Holds a valid document, so the links to it can be refused only for being links and not for
  // what they lead to.
  const fs::path outside = resources.Dir() / "secret.json";
  std::ofstream(outside) << kDocument;
  fs::create_symlink(outside, documents / "leak.json");
  // create_symlink throws when the name is taken, so the fixture's file has to go first.
  fs::remove(documents / "testdevices.txt");
  fs::create_symlink(outside, documents / "testdevices.txt");
  StartServer();
  const Outcome leak = Config({"fetch", "leak"});
  EXPECT_EQ(leak.code, 1);
  EXPECT_NE(leak.err.find("HTTP 404"), std::string::npos) << leak.err;
  EXPECT_FALSE(fs::exists(Asset()));
  const Outcome devices = Config({"test-devices"});
  EXPECT_EQ(devices.code, 1);
  EXPECT_NE(devices.err.find("HTTP 404"), std::string::npos) << devices.err;
  EXPECT_EQ(Config({"fetch", "com.example.game"}).code, 0) << "a regular file still is";
}

// Connections to port on loopback, kept open until the set goes.
struct Clients {
  explicit Clients(int port, int count) {
    // A connection that fails is closed and left out, so callers compare the size of fds with the
    // count they asked for.
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) fds.push_back(fd);
      else ::close(fd);
    }
  }
  ~Clients() {
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
};

// The port in a server's first line ("... on http://127.0.0.1:PORT for ..."), or 0.
int PortOf(const std::string& first) {
  const std::size_t colon = first.rfind(':', first.find(" for "));
  return colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 1);
}

TEST_F(ConfigCli, IdleAndSlowClientsDelayNoOne) {
  // The client gives up after a second.
  resources.Write("ConfigServer", Json{{"salt", kSalt}, {"time-out seconds", 1}}.dump());
  Process serve({"config", "--resources", resources.Dir().string(), "serve", "--dir", documents.string(), "--port", "0"});
  const std::string first = serve.FirstLine();
  const int port = PortOf(first);
  ASSERT_GT(port, 0) << first;
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  // A request held up for longer than the client's second fails, so the check of the exit code is
  // the check of the delay. The time printed is only for the reader.
  const auto timed = [&](const char* what) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = Config({"test-devices"}, url);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.code, 0) << what << ": " << run.err;
    EXPECT_EQ(run.out, "device-a\n") << what;
    std::cout << "[ figures  ] a request " << what << ": answered in " << seconds << " s\n";
  };

  {
    // The block closes all 500 before the slow clients are opened, so the two loads do not add up.
    const Clients idle(port, 500);
    ASSERT_EQ(idle.fds.size(), 500u);
    timed("beside 500 idle connections");
  }
  {
    const Clients slow(port, 30);
    ASSERT_EQ(slow.fds.size(), 30u);
    // Read by the sending thread while this one sets it, hence atomic.
    std::atomic<bool> done{false};
    std::thread dripping([&] {
      // Lacks the empty line that ends a request's headers, so the server never has a whole
      // request. At 2 s a byte its 40 bytes last 80 s, longer than the test needs.
      const std::string request = "GET /testdevices.txt HTTP/1.1\r\nHost: x\r\n";
      for (std::size_t at = 0; !done && at < request.size(); ++at) {
        // The server may have closed a connection by now. MSG_NOSIGNAL turns that into an error
        // that is ignored, where SIGPIPE would end the whole test process.
        for (int fd : slow.fds) (void)!::send(fd, &request[at], 1, MSG_NOSIGNAL);
        // The 2 s are slept in steps of 100 ms so that the thread notices done quickly.
        for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    // Gives the thread time to send the first byte on the connections before a request is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    timed("beside 30 clients sending a byte every 2 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    timed("after they have been sending for 3 s");
    // The thread uses slow and done, so it must have ended before the block destroys them.
    // Destroying a thread not yet joined would also end the program.
    done = true;
    dripping.join();
  }
  serve.Signal(SIGINT);
  EXPECT_EQ(serve.Finish().code, 0);
}

// With its descriptors used up by idle connections (a low `ulimit -n`), the
// server closes the oldest of them for a new one, where it spun on the
// listener until they timed out (2 s, past the client's second).
TEST_F(ConfigCli, IdleConnectionsPastTheDescriptorLimitDelayNoOne) {
  SKIP_WHERE_SANITIZERS_NEED_DESCRIPTORS();
  resources.Write("ConfigServer", Json{{"salt", kSalt}, {"time-out seconds", 1}}.dump());
  Process serve(
      {"config", "--resources", resources.Dir().string(), "serve", "--dir", documents.string(), "--port", "0"}, 48);
  const std::string first = serve.FirstLine();
  const int port = PortOf(first);
  ASSERT_GT(port, 0) << first;
  const Clients idle(port, 100);
  // All 100 can be open although the server may hold only 48 descriptors: a connection counts as
  // made once the system has queued it, before the server accepts it.
  ASSERT_EQ(idle.fds.size(), 100u);
  const Outcome run = Config({"test-devices"}, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "device-a\n");
  serve.Signal(SIGINT);
  const Outcome stopped = serve.Finish();
  EXPECT_EQ(stopped.code, 0) << stopped.err;
}

// With hardly a descriptor to spare at its start (a low `ulimit -n`), the
// server either serves and stops when told, or says why it cannot serve:
// with no event set it said it served, spun a core and could not be stopped.
TEST_F(ConfigCli, AServerShortOfDescriptorsAtItsStartServesOrSaysWhy) {
  SKIP_WHERE_SANITIZERS_NEED_DESCRIPTORS();
  int refused = 0;
  // Three descriptors go to the standard streams, so a limit of 5 leaves two for all the rest and
  // 16 leaves thirteen.
  for (const rlim_t descriptors : {5, 6, 7, 8, 10, 16}) {
    SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
    Process serve(
        {"config", "--resources", resources.Dir().string(), "serve", "--dir", documents.string(), "--port", "0"},
        descriptors);
    const std::string first = serve.FirstLine();
    // A port in the first line means the server claims to serve. When it gave up, the line is
    // empty and PortOf answers 0.
    if (PortOf(first) > 0) {
      serve.Signal(SIGTERM);
      // Asked before Finish, which would wait without end for a server that ignores the signal. On
      // failure the ASSERT leaves the test and the destructor kills the process.
      ASSERT_TRUE(serve.EndsWithin(std::chrono::seconds(5))) << "the server did not stop";
      EXPECT_EQ(serve.Finish().code, 0);
    } else {
      const Outcome run = serve.Finish();
      EXPECT_EQ(run.code, 1) << first << run.err;
      EXPECT_EQ(run.err.rfind("cubeflow config serve: ", 0), 0u) << run.err;
      ++refused;
    }
  }
  // If every limit were enough, the branch for a refused start would never have been tried.
  EXPECT_GT(refused, 0) << "no limit left the server short";
}

TEST(CryptCli, EnciphersAndDeciphersArgumentsAndStandardInput) {
  const Outcome encrypted = Cubeflow({"crypt", "encrypt", "--key", "secret key", "hello"});
  EXPECT_EQ(encrypted.code, 0) << encrypted.err;
  // A fixed result, so a change in the cipher or in how the key is prepared shows, even if
  // encrypting and decrypting still agree with each other.
  EXPECT_EQ(encrypted.out, "x7Z3gSe/AYk=\n");
  // The input has the line break that encrypt prints, so the output of one command can be piped
  // into the other.
  const Outcome decrypted = Cubeflow({"crypt", "decrypt", "--key", "secret key"}, "x7Z3gSe/AYk=\n");
  EXPECT_EQ(decrypted.code, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, "hello\n");
  EXPECT_EQ(Cubeflow({"crypt", "encrypt", "--key", "k"}, "line one\nline two\n").out,
            Cubeflow({"crypt", "encrypt", "--key", "k", "line one\nline two"}).out)
      << "standard input loses only its final line break";

  // A key from a file, out of the process list: the same cipher text.
  const TempDir dir("cubeflow-crypt-key");
  // The line break after the key must not become part of it, or the cipher text below would differ
  // from the one made with --key.
  std::ofstream(dir.path() / "key") << "secret key\n";
  std::ofstream(dir.path() / "empty");
  const std::string keyFile = (dir.path() / "key").string();
  const Outcome fromFile = Cubeflow({"crypt", "encrypt", "--key-file", keyFile, "hello"});
  EXPECT_EQ(fromFile.code, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, encrypted.out);

  // Code 2 is for a command line that makes no sense, 1 for one whose text, key file or input
  // cannot be used. "QUJD" is well-formed base64 and is refused all the same. The last input is
  // one byte more than 1 MiB.
  const struct {
    std::vector<std::string> args;
    std::string input;
    int code;
  } cases[] = {
      {{"crypt", "decrypt", "--key", "secret key", "not base64!"}, "", 1},
      {{"crypt", "decrypt", "--key", "secret key", "QUJD"}, "", 1},
      {{"crypt", "decrypt", "--key", "secret key"}, "", 1},
      {{"crypt", "encrypt", "hello"}, "", 2},
      {{"crypt", "encrypt", "--key", "", "hello"}, "", 2},
      {{"crypt", "shuffle", "--key", "k"}, "", 2},
      {{"crypt"}, "", 2},
      {{"crypt", "encrypt", "--key", "k", "a", "b"}, "", 2},
      {{"crypt", "encrypt", "--key", "k", "--key-file", keyFile, "a"}, "", 2},
      {{"crypt", "encrypt", "--key-file", (dir.path() / "missing").string(), "a"}, "", 1},
      {{"crypt", "encrypt", "--key-file", (dir.path() / "empty").string(), "a"}, "", 1},
      {{"crypt", "encrypt", "--key-file", dir.path().string(), "a"}, "", 1},
      {{"crypt", "encrypt", "--key", "k"}, std::string(1024 * 1024 + 1, 'x'), 1},
  };
  for (const auto& c : cases) {
    const Outcome run = Cubeflow(c.args, c.input);
    EXPECT_EQ(run.code, c.code) << ::testing::PrintToString(c.args) << run.err;
    // A failed command leaves nothing on standard output that a script could take for a result.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cubeflow crypt: "), std::string::npos);
  }
}

}  // namespace

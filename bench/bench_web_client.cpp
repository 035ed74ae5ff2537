// Frame-loop cost of the web client: Poll with 20 requests waiting on a server
// that accepts and never answers, next to an idle client and a frame without it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/Runtime.h"
#include "engine/WebRequest.h"

namespace {

constexpr int kOutstanding = 20;

// Listens on 127.0.0.1 and never accepts: connections complete in the backlog.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    listen(fd_, 128);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  }
  ~SilentServer() { close(fd_); }
  const std::string& Url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

// Sends the requests and polls until every one has connected and written.
void Fill(engine::WebClient& client, const SilentServer& server) {
  for (int i = 0; i < kOutstanding; ++i) client.Send(engine::WebRequest::Get(server.Url(), 0));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    client.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void BM_PollIdle(benchmark::State& state) {
  engine::WebClient client;
  for (auto _ : state) client.Poll();
}
BENCHMARK(BM_PollIdle);

void BM_PollWith20Outstanding(benchmark::State& state) {
  SilentServer server;
  engine::WebClient client;
  Fill(client, server);
  for (auto _ : state) client.Poll();
  state.counters["outstanding"] = static_cast<double>(client.Outstanding());
}
BENCHMARK(BM_PollWith20Outstanding);

void BM_FrameWithoutClient(benchmark::State& state) {
  engine::Runtime runtime;
  for (auto _ : state) runtime.Step();
}
BENCHMARK(BM_FrameWithoutClient);

void BM_FrameWith20Outstanding(benchmark::State& state) {
  SilentServer server;
  engine::Runtime runtime;
  engine::WebClient client;
  const auto attached = client.AttachTo(runtime);
  Fill(client, server);
  for (auto _ : state) runtime.Step();
  state.counters["outstanding"] = static_cast<double>(client.Outstanding());
}
BENCHMARK(BM_FrameWith20Outstanding);

}  // namespace

#pragma once
// Local HTTP endpoints on 127.0.0.1 for the analytics client's tests: a batch
// endpoint on cpp-httplib that records every request and answers as scripted,
// and a raw socket endpoint that can answer garbage or nothing at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ServeInBackground.h"

namespace analytics_test {

using Json = nlohmann::ordered_json;

struct Answer {
  int status = 200;
  std::string body = R"({"code":200})";
  std::vector<std::pair<std::string, std::string>> headers = {};
};

struct RecordedRequest {
  std::string body;
  Json json;  // discarded when the body is not JSON
  std::string contentType;
  int status = 0;  // the answer given
};

// Waits until done() holds, checking every few milliseconds; false after the
// time-out.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class BatchServer {
 public:
  // responder gets the request's position (from 0) and parsed body.
  using Responder = std::function<Answer(std::size_t index, const Json& body)>;

  explicit BatchServer(Responder responder = {}) : responder_(std::move(responder)) {
    server_.Post("/batch", [this](const httplib::Request& request, httplib::Response& response) {
      RecordedRequest recorded;
      recorded.body = request.body;
      recorded.json = Json::parse(request.body, nullptr, false);
      recorded.contentType = request.get_header_value("Content-Type");
      std::unique_lock lock(mutex_);
      const std::size_t index = requests_.size();
      lock.unlock();
      const Answer answer = responder_ ? responder_(index, recorded.json) : Answer{};
      recorded.status = answer.status;
      lock.lock();
      requests_.push_back(std::move(recorded));
      lock.unlock();
      response.status = answer.status;
      for (const auto& [name, value] : answer.headers) response.set_header(name, value);
      response.set_content(answer.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = ServeInBackground(server_);
  }
  ~BatchServer() {
    server_.stop();
    thread_.join();
  }
  BatchServer(const BatchServer&) = delete;
  BatchServer& operator=(const BatchServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/batch"; }

  std::vector<RecordedRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The events of the requests answered with 200, in the order received.
  std::vector<Json> Accepted() const {
    std::vector<Json> events;
    for (const RecordedRequest& request : Requests()) {
      if (request.status != 200 || !request.json.is_object()) continue;
      for (const Json& event : request.json.value("events", Json::array())) events.push_back(event);
    }
    return events;
  }

 private:
  Responder responder_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// An endpoint that treats the n-th connection as its script says: answer
// garbage that is not HTTP, keep silent until the client gives up, or accept
// with 200 (also for every connection past the end of the script).
class ScriptedServer {
 public:
  enum class Mode { Garbage, Silent, Ok };

  explicit ScriptedServer(std::vector<Mode> script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/batch"; }
  std::size_t Connections() const { return connections_.load(); }
  // Bodies of the requests accepted with 200.
  std::vector<std::string> Accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  // Waits until fd is readable or the server stops; false when stopping.
  bool WaitReadable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Reads one request (headers and a body of Content-Length bytes).
  bool ReadRequest(int fd, std::string& body) const {
    std::string data;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    while (true) {
      if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
      if (!WaitReadable(fd)) return false;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
      if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
        std::string headers = data.substr(0, headerEnd);
        std::transform(headers.begin(), headers.end(), headers.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = headers.find("content-length:");
        if (at != std::string::npos) contentLength = std::stoul(headers.substr(at + 15));
      }
    }
    body = data.substr(headerEnd + 4, contentLength);
    return true;
  }

  static void SendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void Serve() {
    while (WaitReadable(listener_)) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const std::size_t index = connections_++;
      const Mode mode = index < script_.size() ? script_[index] : Mode::Ok;
      std::string body;
      if (ReadRequest(fd, body)) {
        if (mode == Mode::Garbage) {
          SendAll(fd, "\x01\x02 this is not a web server \xff\xfe\r\n\r\n");
        } else if (mode == Mode::Silent) {
          // Hold the connection until the client gives up on it.
          char buffer[256];
          while (WaitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
          }
        } else {
          {
            std::lock_guard lock(mutex_);
            accepted_.push_back(body);
          }
          SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 12\r\n"
                      "Connection: close\r\n\r\n{\"code\":200}");
        }
      }
      ::close(fd);
    }
  }

  std::vector<Mode> script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> accepted_;
};

}  // namespace analytics_test

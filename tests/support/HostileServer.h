#pragma once
// A batch endpoint on 127.0.0.1 that misbehaves as told until it recovers:
// any status with any body and headers, garbage that is not HTTP, silence
// past the client's time-out, a reset connection, a redirect. Each request is
// answered on a connection of its own and counted; once recovered it takes
// every batch with 200 and keeps its events.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace hostile {

struct Misbehaviour {
  enum class Kind { Answer, Garbage, Silent, Reset };
  Kind kind = Kind::Answer;
  // For Answer: the whole answer after the status line's "HTTP/1.1 ".
  std::string answer;
  // Misbehaves for this many requests, then recovers; 0 for as long as the
  // test says.
  int times = 0;
};

// "HTTP/1.1 <status>" with these headers and body.
inline std::string Answer(const std::string& status, const std::string& body, const std::string& headers = "") {
  return status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

class HostileServer {
 public:
  explicit HostileServer(Misbehaviour misbehaviour) : misbehaviour_(std::move(misbehaviour)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HostileServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/batch"; }
  // From now on every batch is taken.
  void Recover() { recovered_ = true; }
  // Requests answered so far, misbehaving or not.
  int Requests() const { return requests_.load(); }
  int Misbehaved() const { return misbehaved_.load(); }
  // The events of the batches taken, in the order received.
  std::vector<nlohmann::ordered_json> Accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  bool WaitReadable(int fd, int timeoutMs = 20) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) > 0) return true;
    }
    return false;
  }

  bool ReadRequest(int fd, std::string& body) const {
    std::string data;
    char buffer[8192];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    while (headerEnd == std::string::npos || data.size() < headerEnd + 4 + contentLength) {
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
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void Serve() {
    while (WaitReadable(listener_)) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string body;
      if (ReadRequest(fd, body)) {
        ++requests_;
        const bool misbehave =
            !recovered_ && (misbehaviour_.times == 0 || misbehaved_.load() < misbehaviour_.times);
        if (misbehave) {
          ++misbehaved_;
          Misbehave(fd);
        } else {
          Take(fd, body);
        }
      }
      ::close(fd);
    }
  }

  void Misbehave(int fd) {
    switch (misbehaviour_.kind) {
      case Misbehaviour::Kind::Answer:
        SendAll(fd, "HTTP/1.1 " + misbehaviour_.answer);
        break;
      case Misbehaviour::Kind::Garbage:
        SendAll(fd, "\x16\x03\x01 not a web server \xff\xfe\r\n\r\n\x00\x01");
        break;
      case Misbehaviour::Kind::Silent: {
        // Until the client gives up, or the server recovers and stops.
        char buffer[256];
        while (WaitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        break;
      }
      case Misbehaviour::Kind::Reset: {
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        break;
      }
    }
  }

  void Take(int fd, const std::string& body) {
    const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (json.is_object() && json.contains("events")) {
      std::lock_guard lock(mutex_);
      for (const auto& event : json["events"]) accepted_.push_back(event);
    }
    SendAll(fd, "HTTP/1.1 " + Answer("200 OK", R"({"code":200})"));
  }

  Misbehaviour misbehaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> recovered_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> misbehaved_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::ordered_json> accepted_;
};

}  // namespace hostile

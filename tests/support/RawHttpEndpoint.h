#pragma once
// A plain-socket endpoint on 127.0.0.1 for servers that must answer what no
// HTTP library would: each connection is accepted, one request (headers and a
// body of Content-Length bytes) read from it, handed to the owner's handler
// with the connection's number (from 0), and closed. Tests that check what a
// client sends read the request's head as it came.
//
// Index: an answer's text (Answer); the endpoint (RawHttpEndpoint).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

// What follows "HTTP/1.1 " in an answer: "<status>" with these headers and
// a JSON body.
inline std::string Answer(const std::string& status, const std::string& body, const std::string& headers = "") {
  return status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

class RawHttpEndpoint {
 public:
  // head: the request line and header lines, each ending in CRLF.
  using Handler =
      std::function<void(std::size_t connection, int fd, const std::string& head, const std::string& body)>;

  explicit RawHttpEndpoint(Handler handle) : handle_(std::move(handle)) {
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
  ~RawHttpEndpoint() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  RawHttpEndpoint(const RawHttpEndpoint&) = delete;
  RawHttpEndpoint& operator=(const RawHttpEndpoint&) = delete;

  std::string Url() const { return Base() + "/batch"; }
  // The address without a path, for clients that add their own.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far, whether a request could be read or not.
  std::size_t Connections() const { return connections_.load(); }

  // Keeps the connection open until the client gives up on it or the
  // endpoint stops.
  void HoldUntilClosed(int fd) const {
    char buffer[256];
    while (WaitReadable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  }

  // Sends head, then body again and again, at most piece bytes a send and
  // pause apart, until the client closes or the endpoint stops.
  void Stream(int fd, const std::string& head, const std::string& body, std::size_t piece,
              std::chrono::milliseconds pause) const {
    std::string pending = head;
    while (!stop_) {
      if (pending.empty()) pending = body;
      const std::size_t size = std::min(piece, pending.size());
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::send(fd, pending.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return;
      pending.erase(0, static_cast<std::size_t>(n));
      for (auto waited = std::chrono::milliseconds(0); waited < pause && !stop_; waited += std::chrono::milliseconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  static void SendAll(int fd, const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

 private:
  // False once the endpoint stops.
  bool WaitReadable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  bool ReadRequest(int fd, std::string& head, std::string& body) const {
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
    head = data.substr(0, headerEnd + 2);
    body = data.substr(headerEnd + 4, contentLength);
    return true;
  }

  void Serve() {
    while (WaitReadable(listener_)) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const std::size_t connection = connections_++;
      std::string head, body;
      if (ReadRequest(fd, head, body)) handle_(connection, fd, head, body);
      ::close(fd);
    }
  }

  Handler handle_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

}  // namespace test_support

#pragma once
// A batch endpoint on 127.0.0.1 that misbehaves as told until it recovers:
// any status with any body and headers, garbage that is not HTTP, silence
// past the client's time-out, a reset connection, a redirect, a 200 whose
// body never ends, an answer that comes a byte a second. Each request is
// answered on a connection of its own and counted; once recovered it takes
// every batch with 200 and keeps its events.
//
// Index: how it misbehaves (Misbehaviour); the server (HostileServer).
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/RawHttpEndpoint.h"

namespace hostile {

struct Misbehaviour {
  enum class Kind { Answer, Garbage, Silent, Reset, Endless, Drip };
  Kind kind = Kind::Answer;
  // For Answer: the whole answer after the status line's "HTTP/1.1 ".
  std::string answer;
  // Misbehaves for this many requests, then recovers; 0 for as long as the
  // test says.
  int times = 0;
};

using test_support::Answer;

class HostileServer {
 public:
  explicit HostileServer(Misbehaviour misbehaviour)
      : misbehaviour_(std::move(misbehaviour)),
        endpoint_([this](std::size_t, int fd, const std::string&, const std::string& body) { Handle(fd, body); }) {}
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string Url() const { return endpoint_.Url(); }
  std::string Base() const { return endpoint_.Base(); }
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
  void Handle(int fd, const std::string& body) {
    ++requests_;
    const bool misbehave = !recovered_ && (misbehaviour_.times == 0 || misbehaved_.load() < misbehaviour_.times);
    if (misbehave) {
      ++misbehaved_;
      Misbehave(fd);
    } else {
      Take(fd, body);
    }
  }

  void Misbehave(int fd) {
    switch (misbehaviour_.kind) {
      case Misbehaviour::Kind::Answer:
        test_support::RawHttpEndpoint::SendAll(fd, "HTTP/1.1 " + misbehaviour_.answer);
        break;
      case Misbehaviour::Kind::Garbage:
        test_support::RawHttpEndpoint::SendAll(fd, "\x16\x03\x01 not a web server \xff\xfe\r\n\r\n\x00\x01");
        break;
      case Misbehaviour::Kind::Silent:
        // Until the client gives up, or the server recovers and stops.
        endpoint_.HoldUntilClosed(fd);
        break;
      case Misbehaviour::Kind::Endless:
        endpoint_.Stream(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"",
                         std::string(64 * 1024, 'x'), 64 * 1024, std::chrono::milliseconds(0));
        break;
      case Misbehaviour::Kind::Drip:
        endpoint_.Stream(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", 1, std::chrono::seconds(1));
        break;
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
    test_support::RawHttpEndpoint::SendAll(fd, "HTTP/1.1 " + Answer("200 OK", R"({"code":200})"));
  }

  Misbehaviour misbehaviour_;
  std::atomic<bool> recovered_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> misbehaved_{0};
  mutable std::mutex mutex_;
  std::vector<nlohmann::ordered_json> accepted_;
  // Last, so its thread stops before the state it serves goes.
  test_support::RawHttpEndpoint endpoint_;
};

}  // namespace hostile

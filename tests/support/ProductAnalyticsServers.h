#pragma once
// Local HTTP endpoints on 127.0.0.1 for the analytics client's tests: a batch
// endpoint on cpp-httplib that records every request and answers as scripted,
// and a plain-socket one that can answer garbage or nothing at all.
//
// Index: scripted answers and recorded requests (Answer, RecordedRequest);
// waiting (WaitUntil); the recording endpoint (BatchServer); the plain-socket
// one (ScriptedServer).
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "tests/support/RawHttpEndpoint.h"
#include "platform/ServeInBackground.h"

namespace analytics_test {

using engine::Json;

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

  explicit ScriptedServer(std::vector<Mode> script)
      : script_(std::move(script)),
        endpoint_([this](std::size_t connection, int fd, const std::string&, const std::string& body) {
          Handle(connection, fd, body);
        }) {}
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string Url() const { return endpoint_.Url(); }
  std::size_t Connections() const { return endpoint_.Connections(); }
  // Bodies of the requests accepted with 200.
  std::vector<std::string> Accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  void Handle(std::size_t connection, int fd, const std::string& body) {
    const Mode mode = connection < script_.size() ? script_[connection] : Mode::Ok;
    if (mode == Mode::Garbage) {
      test_support::RawHttpEndpoint::SendAll(fd, "\x01\x02 this is not a web server \xff\xfe\r\n\r\n");
    } else if (mode == Mode::Silent) {
      endpoint_.HoldUntilClosed(fd);
    } else {
      {
        std::lock_guard lock(mutex_);
        accepted_.push_back(body);
      }
      test_support::RawHttpEndpoint::SendAll(fd, "HTTP/1.1 " + test_support::Answer("200 OK", R"({"code":200})"));
    }
  }

  std::vector<Mode> script_;
  mutable std::mutex mutex_;
  std::vector<std::string> accepted_;
  // Last, so its thread stops before the state it serves goes.
  test_support::RawHttpEndpoint endpoint_;
};

}  // namespace analytics_test

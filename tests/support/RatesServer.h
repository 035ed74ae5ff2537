#pragma once
// A local exchange-rates service on 127.0.0.1 for the currency converter's
// tests: GET /currency/<yyyy-MM-dd>/?access_key=KEY&base=EUR answers the
// rates of one euro. A wrong key is refused (401), a base other than EUR is
// refused (400); the service can be switched to hang until it is stopped or
// to answer garbage. It records every request.
//
// Index: the service (RatesServer): its address (BaseUrl), its faults
// (SetMode), the requests it saw (Requests).
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ServeInBackground.h"

namespace analytics_test {

class RatesServer {
 public:
  enum class Mode { Rates, Hang, Garbage };

  struct Request {
    std::string day;
    std::string accessKey;
    std::string base;
  };

  RatesServer(std::string accessKey, nlohmann::json rates) : accessKey_(std::move(accessKey)), rates_(std::move(rates)) {
    server_.Get(R"(/currency/(\d{4}-\d{2}-\d{2})/)", [this](const httplib::Request& request, httplib::Response& response) {
      Request seen{request.matches[1], request.get_param_value("access_key"), request.get_param_value("base")};
      std::unique_lock lock(mutex_);
      requests_.push_back(seen);
      if (mode_ == Mode::Hang) {
        changed_.wait(lock, [this] { return stopping_; });
        return;
      }
      if (mode_ == Mode::Garbage) {
        response.set_content("\x01<rates>not json", "text/html");
        return;
      }
      if (seen.accessKey != accessKey_) {
        response.status = 401;
        response.set_content(R"({"success":false,"error":{"type":"invalid_access_key"}})", "application/json");
        return;
      }
      if (seen.base != "EUR") {
        response.status = 400;
        response.set_content(R"({"success":false,"error":{"type":"invalid_base_currency"}})", "application/json");
        return;
      }
      const nlohmann::json answer{{"success", true}, {"date", seen.day}, {"base", "EUR"}, {"rates", rates_}};
      response.set_content(answer.dump(), "application/json");
    });
    // One request per connection: a connection kept alive by the client
    // would hold the server's stop until its keep-alive time ran out.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = ServeInBackground(server_);
  }
  ~RatesServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }
  RatesServer(const RatesServer&) = delete;
  RatesServer& operator=(const RatesServer&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void SetMode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::string accessKey_;
  nlohmann::json rates_;
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Mode mode_ = Mode::Rates;
  bool stopping_ = false;
  std::vector<Request> requests_;
};

}  // namespace analytics_test

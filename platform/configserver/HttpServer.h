#pragma once
// A small HTTP/1.1 server for the local configuration server. One thread
// accepts and reads every connection without blocking, a few workers answer
// the requests that have fully arrived, so idle or slow clients never hold a
// worker. Connections are bounded in number and in time: a request's headers
// must arrive within one deadline and its body within another, and past the
// connection limit the oldest connection still being read is closed. A
// request refused before its body (too large, malformed) is answered and its
// body read and dropped, so the client hears the refusal rather than a reset.
// Every answer closes its connection; bodies need a Content-Length.
//
// Handlers and the logger run on the workers, several at once (the logger
// also on the reading thread); Bind, Start, Stop and the destructor belong to
// one thread.
//
// Index: a request and its answer (HttpRequest, HttpAnswer); bounds
// (HttpLimits); the server (HttpServer).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Result.h"

namespace platform::configserver {

struct HttpRequest {
  std::string method;
  // Percent-decoded, without the query.
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of this name (any case); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct HttpAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
};

struct HttpLimits {
  // Connections open at once, answered ones included.
  std::size_t maxConnections = 256;
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 1 << 20;
  // From the connection's start: until its headers are in, and until its
  // whole request is.
  std::chrono::milliseconds headerTime{2000};
  std::chrono::milliseconds requestTime{10000};
  // For writing an answer.
  std::chrono::milliseconds answerTime{10000};
  unsigned workers = 4;
};

class HttpServer {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;
  // After every answer: the request (its method and path at least) and the answer.
  using Logger = std::function<void(const HttpRequest&, const HttpAnswer&)>;

  HttpServer(Handler handler, Logger logger, HttpLimits limits);
  // Stops.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (0: a free port); answers the port.
  engine::Result<int> Bind(const std::string& host, int port);
  // Serves on threads of its own until Stop; fewer workers than asked for
  // when the system starts no more threads, or why it cannot serve at all.
  engine::Status Start();
  // Closes every connection and ends the threads; Start may not be called again.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::configserver

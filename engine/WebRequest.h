#pragma once
// Web requests over libcurl: GET and form POST with headers and a time-out.
// Redirects are followed (up to 10); a POST stays a POST with its body.
// Every answer is bounded: its body by the request's maxAnswerBytes, its
// headers by 64 KB; a transfer past either stops there and keeps nothing.
// WebClient runs requests asynchronously, driven from the frame loop, and
// completes them on the main thread; SendBlocking serves tools and workers.
// Threads: SendBlocking and the request and response types may be used on any
// thread; a WebClient belongs to the main thread.
//
// Index: a request and its answer (WebRequest, WebResult, WebResponse); one in
// flight (WebOperation); on the calling thread (SendBlocking); on the frame
// loop (WebClient, Web, WaitForWeb).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Routine.h"
#include "engine/Subscription.h"

namespace engine {

struct WebRequest {
  enum class Method { Get, PostForm, PostBody };
  Method method = Method::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Form fields for PostForm, URL-encoded by the client.
  std::vector<std::pair<std::string, std::string>> form;
  // Raw body for PostBody (e.g. JSON), sent with the Content-Type header given.
  std::string body;
  // Whole seconds; 0 = no time-out.
  int timeoutSeconds = 0;
  // When set, the request ends as a Timeout at this moment at the latest,
  // connecting included, whatever timeoutSeconds allows.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The largest answer body taken: past it the request ends as BadAnswer and
  // nothing of the body is kept. Each caller sets the bound of its use.
  std::size_t maxAnswerBytes = 1 << 20;
  // When set, the request ends as a NetworkError within a few milliseconds
  // of *cancel turning true; SendBlocking only. Not owned.
  const std::atomic<bool>* cancel = nullptr;

  static WebRequest Get(std::string url, int timeoutSeconds = 0);
  static WebRequest PostForm(std::string url, std::vector<std::pair<std::string, std::string>> form,
                             int timeoutSeconds = 0);
};

enum class WebResult {
  Success,         // 2xx
  HttpError,       // the server answered with another status
  NetworkError,    // no connection, DNS, TLS, reset...
  Timeout,         // the time-out ran out
  InvalidRequest,  // malformed URL, header with a line break, body not text...
  BadAnswer,       // an answer that is not HTTP, or larger than its bound
};

const char* WebResultName(WebResult result);

// An address as logs and tools show it: without a user name and password
// ("https://user:secret@host/path" shows as "https://host/path") and without
// its query and fragment, which may carry keys.
std::string AddressForLog(const std::string& url);

struct WebResponse {
  WebResult result = WebResult::NetworkError;
  long status = 0;    // HTTP status, 0 when none was received
  std::string body;
  std::string error;  // readable reason when result != Success
  // The header lines of the last answer (after any redirect), as received.
  std::vector<std::pair<std::string, std::string>> headers = {};

  bool Ok() const { return result == WebResult::Success; }
  // The value of the first header of this name (any case), or none.
  std::optional<std::string> Header(std::string_view name) const;
};

// A request in flight; Done() turns true on the main thread when it completes.
class WebOperation {
 public:
  bool Done() const { return done_; }
  const WebResponse& Response() const { return response_; }

 private:
  friend class WebClient;
  bool done_ = false;
  WebResponse response_;
};

// Runs the request on the calling thread and waits for its end. Safe to call
// from several threads at once.
WebResponse SendBlocking(const WebRequest& request);

class Runtime;

// Runs requests side by side on curl's multi interface without a thread per
// request. Send, Poll and AttachTo belong to one thread, the main thread;
// completion callbacks run inside Poll, in the order the requests finish.
class WebClient {
 public:
  WebClient();
  // Requests still in flight end as NetworkError; their callbacks are not called.
  ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // Starts the request and returns at once. onDone runs once, inside a later
  // Poll, also for a request that is invalid.
  std::shared_ptr<const WebOperation> Send(WebRequest request,
                                           std::function<void(const WebResponse&)> onDone = {});
  // Moves every transfer along as far as it can go without waiting and
  // completes the finished ones.
  void Poll();
  // Requests sent whose completion has not been delivered yet.
  size_t Outstanding() const;

  // Polls once per frame of the runtime until the handle goes, the runtime
  // or this client goes, or the client attaches again (the newest handle then
  // holds the attachment). Send attaches to the current runtime by itself,
  // for as long as both exist, when not attached to one.
  Subscription AttachTo(Runtime& runtime);

  struct Impl;

 private:
  void Attach(Runtime& runtime);

  std::shared_ptr<Impl> impl_;
};

// The process-wide client.
WebClient& Web();

// A routine's wait for a request: co_await WaitForWeb(operation).
inline detail::WaitAwaiter WaitForWeb(std::shared_ptr<const WebOperation> operation) {
  return WaitUntil([operation = std::move(operation)] { return !operation || operation->Done(); });
}

}  // namespace engine

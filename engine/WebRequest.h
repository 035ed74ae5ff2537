#pragma once
// Web requests over libcurl: GET and form POST with headers and a time-out.
// WebClient runs requests asynchronously, driven from the frame loop, and
// completes them on the main thread; SendBlocking serves tools and workers.
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
};

const char* WebResultName(WebResult result);

struct WebResponse {
  WebResult result = WebResult::NetworkError;
  long status = 0;    // HTTP status, 0 when none was received
  std::string body;
  std::string error;  // readable reason when result != Success

  bool Ok() const { return result == WebResult::Success; }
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

WebResponse SendBlocking(const WebRequest& request);

}  // namespace engine

#pragma once
// What the blocking form and WebClient share: checking a request, setting a
// curl handle up for it and reading the outcome of the transfer.
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/CurlLibrary.h"
#include "engine/WebRequest.h"

namespace engine::web {

// A curl handle set up for one request, with the buffers it writes to.
class Transfer {
 public:
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // A handle for request, or nullptr with the reason in *error when the
  // request is invalid (or curl cannot make a handle).
  static std::unique_ptr<Transfer> Prepare(const WebRequest& request, WebResponse* error);

  CURL* Handle() const { return easy_; }
  const CurlApi& Api() const { return *curl_; }
  // The response for a transfer that ended with code.
  WebResponse Finish(CURLcode code);

 private:
  explicit Transfer(const CurlApi& curl) : curl_(&curl) {}
  // Both stop the transfer (by answering 0) once the answer outgrows its bound.
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);

  const CurlApi* curl_;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string payload_;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> responseHeaders_;
  std::size_t maxAnswerBytes_ = 0;
  std::size_t headerBytes_ = 0;
  // What went past its bound, if anything.
  enum class Overflow { None, Body, Headers } overflow_ = Overflow::None;
  long timeoutMs_ = 0;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

// The most header bytes an answer may carry (each redirect's counted alone).
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

}  // namespace engine::web

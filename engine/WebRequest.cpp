#include "engine/WebRequest.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include "engine/CurlLibrary.h"
#include "engine/WebClient.h"

namespace engine {

WebRequest WebRequest::Get(std::string url, int timeoutSeconds) {
  WebRequest request;
  request.method = Method::Get;
  request.url = std::move(url);
  request.timeoutSeconds = timeoutSeconds;
  return request;
}

WebRequest WebRequest::PostForm(std::string url, std::vector<std::pair<std::string, std::string>> form,
                                int timeoutSeconds) {
  WebRequest request;
  request.method = Method::PostForm;
  request.url = std::move(url);
  request.form = std::move(form);
  request.timeoutSeconds = timeoutSeconds;
  return request;
}

const char* WebResultName(WebResult result) {
  switch (result) {
    case WebResult::Success: return "Success";
    case WebResult::HttpError: return "HttpError";
    case WebResult::NetworkError: return "NetworkError";
    case WebResult::Timeout: return "Timeout";
    case WebResult::InvalidRequest: return "InvalidRequest";
    case WebResult::BadAnswer: return "BadAnswer";
  }
  return "?";
}

std::string AddressForLog(const std::string& url) {
  std::string address = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme = address.find("://");
  const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t path = std::min(address.find('/', authority), address.size());
  const std::size_t at = address.rfind('@', path == 0 ? 0 : path - 1);
  if (at != std::string::npos && at >= authority && at < path) address.erase(authority, at + 1 - authority);
  return address;
}

namespace web {
namespace {

// The front loses spaces and tabs, the back any white space, which takes off the line end of a
// header: " text/html\r\n" becomes "text/html". Blank text becomes empty.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Header names compare without regard to case.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

Status CheckUrl(const CurlApi& curl, const std::string& url) {
  if (url.empty()) return Failure("invalid URL: empty");
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
    return Failure("invalid URL: only http:// and https:// addresses are allowed");
  }
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) {
      return Failure("invalid URL: it holds a space, a control character or a non-ASCII byte");
    }
  }
  CURLU* parsed = curl.url();
  if (!parsed) return Failure("invalid URL: cannot parse");
  std::string error;
  if (curl.url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    error = "invalid URL: malformed";
  } else {
    char* host = nullptr;
    if (curl.url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK || !host || !*host) {
      error = "invalid URL: no host";
    }
    curl.free(host);
  }
  curl.url_cleanup(parsed);
  if (!error.empty()) return Failure(std::move(error));
  return {};
}

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

Status CheckHeader(const std::string& name, const std::string& value) {
  if (name.empty()) return Failure("invalid header: empty name");
  if (!std::all_of(name.begin(), name.end(), [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); })) {
    return Failure("invalid header name \"" + name + "\": only letters, digits and !#$%&'*+-.^_`|~ are allowed");
  }
  // A line break in a value would end the header and begin another one. Tabs and bytes from 0x80
  // up pass.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return Failure("invalid header \"" + name + "\": its value holds a line break or another control character");
    }
  }
  return {};
}

// "16 KB", "4 MB" or "1000 bytes".
std::string Bytes(std::size_t count) {
  // A larger unit is used only when it divides evenly: 4194304 gives "4 MB", 16384 gives "16 KB"
  // and 1536 stays "1536 bytes".
  if (count >= (1u << 20) && count % (1u << 20) == 0) return std::to_string(count >> 20) + " MB";
  if (count >= 1024 && count % 1024 == 0) return std::to_string(count >> 10) + " KB";
  return std::to_string(count) + " bytes";
}

// 3000 gives "3 s", while 2500 stays "2500 ms", so nothing is rounded away.
std::string Seconds(long ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

bool HasHeader(const WebRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return EqualNoCase(header.first, name); });
}

// Decodes each character and refuses zero bytes, stray or missing continuation bytes, surrogates
// and values past 0x10ffff. Empty text passes.
bool IsUtf8Text(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c == 0) return false;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    unsigned min;
    unsigned code;
    if ((c & 0xe0) == 0xc0) {
      // min is the smallest value that needs this many bytes. C3 A9 decodes to 0xe9 and passes; C0
      // 80 decodes to 0, below 0x80, and is refused as overlong.
      extra = 1, min = 0x80, code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, min = 0x800, code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    // The distance to the end includes the lead byte, so a two-byte character needs 2 left; a lone
    // C3 as the last byte has 1 and fails.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    p += extra + 1;
  }
  return true;
}

// Whether the request may be sent; otherwise a readable reason.
Status CheckRequest(const CurlApi& curl, const WebRequest& request) {
  if (Status url = CheckUrl(curl, request.url); !url) return url;
  if (request.timeoutSeconds < 0) return Failure("invalid time-out: " + std::to_string(request.timeoutSeconds) + " s");
  for (const auto& [name, value] : request.headers) {
    if (Status header = CheckHeader(name, value); !header) return header;
  }
  switch (request.method) {
    case WebRequest::Method::Get:
      if (!request.body.empty() || !request.form.empty()) {
        return Failure("invalid request: a GET carries no body or form");
      }
      break;
    case WebRequest::Method::PostForm:
      if (!request.body.empty()) return Failure("invalid request: a form post carries its fields in form, not in body");
      for (const auto& [name, value] : request.form) {
        if (!IsUtf8Text(name) || !IsUtf8Text(value)) {
          return Failure("invalid form field \"" + name + "\": not UTF-8 text");
        }
      }
      break;
    case WebRequest::Method::PostBody:
      if (!request.form.empty()) return Failure("invalid request: a body post carries no form fields");
      if (!IsUtf8Text(request.body)) return Failure("invalid body: not UTF-8 text");
      break;
  }
  return {};
}

}  // namespace

Transfer::~Transfer() {
  // The handle goes before the header list, because curl refers to the list without copying it.
  if (easy_) curl_->easy_cleanup(easy_);
  if (headers_) curl_->slist_free_all(headers_);
}

// Answering with fewer bytes than were given makes curl end the transfer with a write error.
// overflow_ lets Finish tell this from other failures.
size_t Transfer::OnBody(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  // Compares with the room left, which cannot wrap because body_ never grows past the bound. With
  // a bound of 100 and 90 bytes held, a piece of 11 is refused and the 90 are dropped too.
  if (size * count > transfer.maxAnswerBytes_ - transfer.body_.size()) {
    transfer.overflow_ = Overflow::Body;
    transfer.body_.clear();
    transfer.body_.shrink_to_fit();
    return 0;
  }
  transfer.body_.append(data, size * count);
  return size * count;
}

// curl calls this once for each header line, including the status line and the blank line that
// ends the headers.
size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto& transfer = *static_cast<Transfer*>(self);
  auto& headers = transfer.responseHeaders_;
  const std::string_view line(data, size * count);
  if (StartsWithNoCase(line, "http/")) {
    // The status line of another answer: a redirect's or an interim one's
    // headers are not the final answer's.
    headers.clear();
    transfer.headerBytes_ = 0;
  }
  // Counted after the reset, so a status line belongs to the answer it opens.
  transfer.headerBytes_ += line.size();
  if (transfer.headerBytes_ > kMaxHeaderBytes) {
    transfer.overflow_ = Overflow::Headers;
    headers.clear();
    return 0;
  }
  // The blank line has no colon and is skipped; a status line is left out even if its text holds
  // one. Repeated headers stay separate entries in the order received.
  if (const auto colon = line.find(':'); !StartsWithNoCase(line, "http/") && colon != std::string_view::npos && colon > 0) {
    headers.emplace_back(std::string(Trimmed(line.substr(0, colon))), std::string(Trimmed(line.substr(colon + 1))));
  }
  return size * count;
}

std::unique_ptr<Transfer> Transfer::Prepare(const WebRequest& request, WebResponse* error) {
  const Result<const CurlApi*> loaded = Curl();
  if (!loaded) {
    *error = {WebResult::NetworkError, 0, {}, loaded.Error()};
    return nullptr;
  }
  const CurlApi* curl = *loaded;
  if (const Status valid = CheckRequest(*curl, request); !valid) {
    *error = {WebResult::InvalidRequest, 0, {}, valid.Error()};
    return nullptr;
  }
  std::unique_ptr<Transfer> transfer(new Transfer(*curl));
  transfer->easy_ = curl->easy_init();
  if (!transfer->easy_) {
    *error = {WebResult::NetworkError, 0, {}, "curl could not create a handle"};
    return nullptr;
  }
  // Milliseconds, so that a deadline is kept to the millisecond.
  long timeoutMs = request.timeoutSeconds * 1000L;
  if (request.deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*request.deadline - std::chrono::steady_clock::now());
    const long leftMs = std::max<long>(1, static_cast<long>(left.count()));
    timeoutMs = timeoutMs == 0 ? leftMs : std::min(timeoutMs, leftMs);
  }
  transfer->timeoutMs_ = timeoutMs;
  transfer->maxAnswerBytes_ = request.maxAnswerBytes;
  CURL* easy = transfer->easy_;
  curl->easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request to an https address follows redirects to https only: its body
  // (an api key, say) never goes on in clear.
  const bool secure = StartsWithNoCase(request.url, "https://");
  curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl->easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl->easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  // An answer whose Content-Length is past the bound fails before its body comes.
  curl->easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxAnswerBytes));
  curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer_);
  curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl->easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl->easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl->easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());

  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl->slist_append(transfer->headers_, line.c_str());
    if (!grown) {
      *error = {WebResult::NetworkError, 0, {}, "out of memory for the request headers"};
      return nullptr;
    }
    transfer->headers_ = grown;
  }

  if (request.method != WebRequest::Method::Get) {
    if (request.method == WebRequest::Method::PostForm) {
      for (const auto& [name, value] : request.form) {
        char* n = curl->easy_escape(easy, name.data(), static_cast<int>(name.size()));
        char* v = curl->easy_escape(easy, value.data(), static_cast<int>(value.size()));
        if (!transfer->payload_.empty()) transfer->payload_ += '&';
        transfer->payload_ += n ? n : "";
        transfer->payload_ += '=';
        transfer->payload_ += v ? v : "";
        curl->free(n);
        curl->free(v);
      }
    } else {
      transfer->payload_ = request.body;
    }
    // Send the body at once rather than waiting for a 100-continue.
    if (!HasHeader(request, "Expect")) {
      if (curl_slist* grown = curl->slist_append(transfer->headers_, "Expect:")) transfer->headers_ = grown;
    }
    curl->easy_setopt(easy, CURLOPT_POST, 1L);
    // A redirect of any status sends the same POST on: curl would otherwise
    // make a 301, 302 or 303 a GET without the body, as browsers do.
    curl->easy_setopt(easy, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->payload_.size()));
    curl->easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->payload_.c_str());
  }
  if (transfer->headers_) curl->easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers_);
  return transfer;
}

// Moves the collected headers and body out, so it gives a full response only once. The order of
// the tests matters: particular causes come before the broader codes they arrive under.
WebResponse Transfer::Finish(CURLcode code) {
  WebResponse response;
  // Stays 0 when no answer came.
  curl_->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response.status);
  // The buffer holds the details of this transfer; curl's general text for the code stands in when
  // it is empty.
  const std::string detail = errorBuffer_[0] ? std::string(errorBuffer_) : std::string(curl_->easy_strerror(code));
  response.headers = std::move(responseHeaders_);
  if (overflow_ != Overflow::None || code == CURLE_FILESIZE_EXCEEDED) {
    // Nothing of an answer past its bound is kept.
    response.headers.clear();
    response.result = WebResult::BadAnswer;
    // A length announced past the bound stops curl before OnBody runs, so overflow_ is still None
    // then and the second text applies.
    response.error = overflow_ == Overflow::Headers
                         ? "the answer's headers are larger than " + Bytes(kMaxHeaderBytes)
                         : "the answer is larger than " + Bytes(maxAnswerBytes_);
    return response;
  }
  // curl reports an answer without a status line as an unsupported protocol that mentions
  // HTTP/0.9. Caught here, or the later test would blame the URL.
  if ((code == CURLE_UNSUPPORTED_PROTOCOL && detail.find("HTTP/0.9") != std::string::npos) ||
      code == CURLE_WEIRD_SERVER_REPLY) {
    response.result = WebResult::BadAnswer;
    response.error = "the server's answer is not HTTP";
    return response;
  }
  if (code == CURLE_OK) {
    // The body is kept for an HTTP error too, so the text of a 404 can be read. Other failures
    // drop a partial body but keep the headers received.
    response.body = std::move(body_);
    if (response.status >= 200 && response.status < 300) {
      response.result = WebResult::Success;
    } else {
      response.result = WebResult::HttpError;
      response.error = "HTTP status " + std::to_string(response.status);
    }
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    response.result = WebResult::Timeout;
    // Names the limit in force, which may come from the deadline and not from timeoutSeconds.
    response.error = "timed out after " + Seconds(timeoutMs_) + ": " + detail;
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    // SendBlocking passes this code when the cancel flag is set.
    response.result = WebResult::NetworkError;
    response.error = "cancelled";
  } else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    // A redirect to a protocol that is not allowed ends here too, such as one from https to http.
    response.result = WebResult::InvalidRequest;
    response.error = "invalid URL: " + detail;
  } else {
    response.result = WebResult::NetworkError;
    response.error = detail;
  }
  return response;
}

}  // namespace web

// Returns a copy of the first match. A header sent with an empty value gives an empty string, an
// absent one nullopt.
std::optional<std::string> WebResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (web::EqualNoCase(key, name)) return value;
  }
  return std::nullopt;
}

// Blocks until the answer, a failure or a cancel. A request that fails its checks returns at once,
// without touching the network.
WebResponse SendBlocking(const WebRequest& request) {
  WebResponse response;
  auto transfer = web::Transfer::Prepare(request, &response);
  if (!transfer) return response;
  const web::CurlApi& curl = transfer->Api();
  CURL* easy = transfer->Handle();
  if (!request.cancel) return transfer->Finish(curl.easy_perform(easy));

  // A request that may be cancelled runs on a multi handle of its own, which
  // looks at the flag every few milliseconds: curl's progress callback may
  // wait a second between calls while nothing arrives.
  CURLM* multi = curl.multi_init();
  // Without a multi handle the request still runs, as a plain blocking transfer. The easy handle
  // was not added, so it is free for that.
  if (!multi || curl.multi_add_handle(multi, easy) != CURLM_OK) {
    if (multi) curl.multi_cleanup(multi);
    return transfer->Finish(curl.easy_perform(easy));
  }
  constexpr int kCancelCheckMs = 5;
  CURLcode code = CURLE_OK;
  int running = 1;
  while (true) {
    if (curl.multi_perform(multi, &running) != CURLM_OK) {
      // A multi error carries no code for the transfer; this one makes Finish report a
      // NetworkError.
      code = CURLE_RECV_ERROR;
      break;
    }
    // Tested before the cancel flag, so a transfer that ended in this round keeps its real result
    // even if a cancel came meanwhile.
    if (running == 0) {
      int left = 0;
      // Failed transfers also bring running to 0; the message tells how this one ended.
      while (CURLMsg* message = curl.multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
      }
      break;
    }
    if (request.cancel->load()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns early when a socket is ready, otherwise after 5 ms, so a silent server does not
    // delay the next look at the flag.
    curl.multi_poll(multi, nullptr, 0, kCancelCheckMs, nullptr);
  }
  // Taking the handle out stops a cancelled transfer and has to precede the cleanup of the multi
  // handle. The easy handle stays readable for Finish.
  curl.multi_remove_handle(multi, easy);
  curl.multi_cleanup(multi);
  return transfer->Finish(code);
}

}  // namespace engine

#pragma once
// The configuration server's client, for tools: fetches an application's
// configuration document, asks the server to validate one, hands out build
// version numbers and reads the test-device list. Every request but the
// test-device list is signed (sdk/config/protocol/Signature.h). The
// server's address, the salt and the time-out come from the "ConfigServer"
// settings asset; requests block the calling thread.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/Result.h"
#include "engine/WebRequest.h"
#include "sdk/config/TokenInformation.h"

namespace IDCheckerInternalKestrune {

// A request that failed or an answer that cannot be used. The message never
// holds the salt.
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Request {
 public:
  Request() = delete;

  // The server's answer text; empty when the request fails (the reason is
  // logged as an error).
  static std::string Validate(const std::string& json);
  // The same, with the reason of a failure instead of the log line.
  static engine::Result<std::string> ValidationAnswer(const std::string& json);
  // The fetched document, parsed (and so stored into the settings in memory);
  // none when it carries no token information. Throws RequestError when the
  // request fails.
  static std::shared_ptr<TokenInformation> GetTokens(const std::string& bundle);
  // The same for the tools: a failed request and a document without token
  // information are failures of their kind.
  enum class FetchProblem { Request, NoTokens };
  static engine::Result<std::shared_ptr<TokenInformation>, FetchProblem> FetchTokens(const std::string& bundle);
  // The signed GET of the document, not sent. Throws RequestError without settings.
  static engine::WebRequest GetTokensRequest(const std::string& bundle);
  // The version number the server hands out. Throws RequestError when the
  // request fails or the answer is not a 32-bit decimal number.
  static int GetCurrentBuildVersion(const std::string& bundle, const std::string& platform);
  // The test-device list. Throws RequestError when the request fails.
  static std::string Get_TestDevices();

  // The verdict of a validation answer: its boolean "result"; none when the
  // answer is not a JSON object with one.
  static std::optional<bool> ValidationResult(const std::string& answer);

  // Uses url instead of the settings' server address; empty goes back to it.
  static void SetServerAddress(std::string url);
  // The address requests go to: the one set, else the settings'. Throws
  // RequestError when neither gives one.
  static std::string ServerAddress();

  // A bundle or platform name as one path segment: every byte but letters,
  // digits, '-', '.', '_' and '~' percent-encoded, and a segment of dots
  // encoded whole so that it is never read as "." or "..".
  static std::string PathSegment(const std::string& name);
};

}  // namespace IDCheckerInternalKestrune

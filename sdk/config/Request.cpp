#include "sdk/config/Request.h"

#include <cctype>
#include <cstddef>
#include <utility>

#include "engine/DecimalText.h"
#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/Services.h"
#include "engine/WebRequest.h"
#include "sdk/config/ConfigServerSettings.h"
#include "engine/PercentEncoding.h"
#include "sdk/config/protocol/Signature.h"
#include "sdk/common/SettingsSDK.h"

namespace IDCheckerInternalKestrune {
namespace {

std::string& addressOverride() {
  static std::string url;
  return url;
}

engine::Result<ConfigServerSettings> Settings() {
  // The asset must load even when an override is set, because the salt comes from it.
  auto settings = LoadConfigServerSettings();
  if (!settings) return settings;
  if (!addressOverride().empty()) settings->serverAddress = addressOverride();
  // Checked after the override, so an asset without an address is enough once SetServerAddress has
  // given one.
  if (settings->serverAddress.empty()) {
    return engine::Failure(
        std::string("no server address: give --server URL or set \"server address\" in settings asset ") +
        kSettingsAsset);
  }
  return settings;
}

// The value; a failure crosses to the caller as a RequestError.
template <class T>
T OrThrow(engine::Result<T> result) {
  // The throw comes before Value(), so a failed result is never unwrapped.
  if (!result) throw RequestError(result.Error());
  return std::move(result).Value();
}

void Sign(engine::WebRequest& request, const std::string& salt, const std::string& value) {
  // Read once, because the header and the signature must carry the same time; two clock readings
  // could differ.
  const std::string param = std::to_string(LocalTicks(engine::Wall()));
  request.headers.emplace_back(kParamHeader, param);
  request.headers.emplace_back(kTokenHeader, SignatureToken(salt, param, value));
}

// The bounds of the answers: a configuration document (and a validation's
// list of its problems) may take a few MB, a version number a few bytes.
constexpr std::size_t kMaxDocumentBytes = 4 << 20;
constexpr std::size_t kMaxVersionBytes = 4 * 1024;
// 1 << 20 is 1,048,576 bytes.
constexpr std::size_t kMaxTestDevicesBytes = 1 << 20;

// A signed POST with an empty body.
engine::WebRequest SignedPost(const ConfigServerSettings& settings, const std::string& path,
                              const std::string& signedValue, std::size_t maxAnswerBytes) {
  engine::WebRequest request;
  request.method = engine::WebRequest::Method::PostBody;
  // The address has no trailing '/' from either source, so each path must begin with one.
  request.url = settings.serverAddress + path;
  request.timeoutSeconds = settings.timeoutSeconds;
  request.maxAnswerBytes = maxAnswerBytes;
  Sign(request, settings.salt, signedValue);
  return request;
}

// Server text for a message: at most 200 bytes, control characters as '?'.
std::string Shown(const std::string& text) {
  // Text of exactly 200 bytes is shown whole; 201 bytes are cut to 200 and followed by "...".
  std::string shown = text.substr(0, 200);
  for (char& c : shown) {
    // Without the cast, bytes of 0x80 and above could be negative as char, and non-ASCII text
    // would turn into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text.size() > 200 ? shown + "..." : shown;
}

// Why the request failed, for a message.
std::string WhyFailed(const engine::WebResponse& response, const std::string& server) {
  const std::string address = engine::AddressForLog(server);
  switch (response.result) {
    case engine::WebResult::Success: break;
    case engine::WebResult::HttpError:
      return "the configuration server answered HTTP " + std::to_string(response.status) +
             (response.status == 413 ? " (the request is too large for it)" : "") +
             (response.body.empty() ? std::string() : ": " + Shown(response.body));
    case engine::WebResult::BadAnswer:
      return "the answer of the configuration server at " + address + " cannot be used: " + response.error;
    case engine::WebResult::Timeout: return "the configuration server at " + address + " did not answer in time (" + response.error + ")";
    case engine::WebResult::InvalidRequest:
    case engine::WebResult::NetworkError: break;
  }
  return "no answer from the configuration server at " + address + ": " + response.error;
}

// Sends and answers the body, or why the request failed.
engine::Result<std::string> Send(const engine::WebRequest& request, const std::string& address) {
  engine::WebResponse response = engine::SendBlocking(request);
  // An HTTP error status is a failure as well, so callers never take an error page for a document.
  if (response.result != engine::WebResult::Success) return engine::Failure(WhyFailed(response, address));
  return std::move(response.body);
}

}  // namespace

void Request::SetServerAddress(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  // An empty url removes the override, and the address of the asset applies again.
  addressOverride() = std::move(url);
}

std::string Request::ServerAddress() { return OrThrow(Settings()).serverAddress; }

std::string Request::PathSegment(const std::string& name) {
  // A segment of nothing but dots, such as "..", is a step in a URL path, so its dots are encoded
  // too. In "com.game" the dot stays, and in "a/b" the slash is encoded, which keeps the name one
  // segment.
  const bool onlyDots = !name.empty() && name.find_first_not_of('.') == std::string::npos;
  return engine::PercentEncoded(name, [onlyDots](unsigned char c) {
    return !onlyDots && (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~');
  });
}

std::string Request::Validate(const std::string& json) {
  engine::Result<std::string> answer = ValidationAnswer(json);
  // Callers see empty text on failure; ValidationAnswer is the way to get the reason.
  ENGINE_FAIL_IF(!answer, Error, "Request Validate: " + answer.Error(), {});
  return std::move(answer).Value();
}

engine::Result<std::string> Request::ValidationAnswer(const std::string& json) {
  const auto settings = Settings();
  if (!settings) return engine::Failure(settings.Error());
  auto request = engine::WebRequest::PostForm(
      settings->serverAddress + "/api/validate",
      {{"appData", json}, {"bundle", Kestrune::SettingsSDK::ApplicationIdentifier()}}, settings->timeoutSeconds);
  request.maxAnswerBytes = kMaxDocumentBytes;
  // The signed value is the json text itself, not the form body that carries it.
  Sign(request, settings->salt, json);
  return Send(request, settings->serverAddress);
}

std::shared_ptr<TokenInformation> Request::GetTokens(const std::string& bundle) {
  auto fetched = FetchTokens(bundle);
  // A request that failed is thrown, while an answer without usable tokens becomes a null pointer,
  // so callers must test for null.
  if (!fetched && fetched.FailureKind() == FetchProblem::Request) throw RequestError(fetched.Error());
  return fetched.ValueOr(nullptr);
}

engine::Result<std::shared_ptr<TokenInformation>, Request::FetchProblem> Request::FetchTokens(
    const std::string& bundle) {
  const auto settings = Settings();
  if (!settings) return engine::Failure(settings.Error(), FetchProblem::Request);
  // The path holds the encoded bundle, but the signature is made over the bundle as given.
  const auto text = Send(SignedPost(*settings, "/api/getApp/" + PathSegment(bundle), bundle, kMaxDocumentBytes),
                         settings->serverAddress);
  if (!text) return engine::Failure(text.Error(), FetchProblem::Request);
  auto parsed = TokenInformation::Parse(*text);
  // The server did answer here; the separate kind lets callers tell an unusable document from a
  // failed request.
  if (!parsed) return engine::Failure(parsed.Error(), FetchProblem::NoTokens);
  return std::move(parsed).Value();
}

// Builds the request and leaves sending to the caller. The time in its signature is that of this
// call, and missing settings throw RequestError.
engine::WebRequest Request::GetTokensRequest(const std::string& bundle) {
  const auto settings = OrThrow(Settings());
  auto request = engine::WebRequest::Get(settings.serverAddress + "/api/getApp/" + PathSegment(bundle),
                                         settings.timeoutSeconds);
  request.maxAnswerBytes = kMaxDocumentBytes;
  Sign(request, settings.salt, bundle);
  return request;
}

int Request::GetCurrentBuildVersion(const std::string& bundle, const std::string& platform) {
  const auto settings = OrThrow(Settings());
  const std::string text =
      OrThrow(Send(SignedPost(settings, "/api/incrementVersion/" + PathSegment(bundle) + "/" + PathSegment(platform),
                              bundle, kMaxVersionBytes),
                   settings.serverAddress));
  // The whole answer is expected to be a number: "42" gives 42, while text that does not parse is
  // quoted in the error.
  if (const auto version = engine::ParseInt32(text)) return *version;
  throw RequestError("Couldn't get version. Message : " + Shown(text));
}

std::string Request::Get_TestDevices() {
  const auto settings = OrThrow(Settings());
  // This request is not signed, though Settings() still fails without a salt.
  auto request = engine::WebRequest::Get(settings.serverAddress + "/testdevices.txt", settings.timeoutSeconds);
  request.headers.emplace_back("Accept", "application/json");
  request.maxAnswerBytes = kMaxTestDevicesBytes;
  return OrThrow(Send(request, settings.serverAddress));
}

std::optional<bool> Request::ValidationResult(const std::string& answer) {
  const Json parsed = engine::ParseJson<Json>(answer);
  if (!parsed.is_object()) return std::nullopt;
  const auto it = parsed.find("result");
  if (it == parsed.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace IDCheckerInternalKestrune

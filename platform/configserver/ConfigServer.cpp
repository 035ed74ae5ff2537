/*
 * Answers the configuration service's HTTP requests: checking a document, serving a bundle's
 * document, handing out version numbers and serving the test-device list. Create opens the version
 * store and ties an HttpServer to Answer, which picks the endpoint by method and path. The three
 * POST endpoints check a signature over a part of the request before they validate, read or count
 * anything. Start binds the port and then serves, and Stop, also run by the destructor, ends it.
 * Refusals are JSON objects with an "error" text.
 */
#include "platform/configserver/ConfigServer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
#include "engine/Json.h"
#include "engine/Services.h"
#include "engine/SettingsAssets.h"
#include "engine/PercentEncoding.h"
#include "sdk/config/protocol/Signature.h"
#include "platform/configserver/VersionStore.h"
#include "platform/RequestLog.h"

namespace platform::configserver {
namespace {

using engine::FormFields;
// The SDK's side of the protocol, which this server speaks.
using IDCheckerInternalKestrune::kParamHeader;
using IDCheckerInternalKestrune::kTokenHeader;
using IDCheckerInternalKestrune::LocalTicks;
using IDCheckerInternalKestrune::SameToken;
using IDCheckerInternalKestrune::SignatureToken;

namespace fs = std::filesystem;
using engine::Json;

constexpr const char* kTestDevicesFile = "testdevices.txt";
constexpr const char* kVersionsFile = "versions.db";
// "4 MB", for messages.
std::string DocumentLimit() { return std::to_string(kMaxDocumentBytes >> 20) + " MB"; }

// Inside ConfigServer the member function of the same name hides this one, so a call from there
// needs the full namespace.
HttpAnswer Answer(int status, const Json& body) {
  return {status, "application/json", engine::ToJsonText(body)};
}

HttpAnswer Refuse(int status, const std::string& error) { return Answer(status, Json{{"error", error}}); }

// A served file: a regular file directly in the folder (a symbolic link is
// refused), of at most limit bytes.
engine::FileText ReadServedFile(const fs::path& path, std::size_t limit) {
  return engine::ReadWholeFile(path, limit, engine::Links::Refuse);
}

// The whole text has to be one decimal number. "12a" stops before the end, " 12" and "+12" do not
// start as a number, and a value too large for long long sets ec; all of them give nullopt. A
// leading minus is accepted.
std::optional<long long> ParseTicks(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Gathers every problem it can find, so that one round shows them all, and returns early only
// where nothing is left to look at. An empty list means the document passed.
std::vector<std::string> DocumentProblems(const std::string& document) {
  const Json parsed = engine::ParseJson<Json>(document);
  if (parsed.is_discarded()) return {"the document is not JSON"};
  if (!parsed.is_object()) return {"the document is not a JSON object"};
  std::vector<std::string> problems;
  // Refusals have this member at the top level too, and a document is served just as it stands, so
  // one carrying it would look like a refusal.
  if (parsed.contains("error")) problems.push_back("the document carries \"error\"");
  // Shared by the global params and those of each platform; where says which of them a message is
  // about.
  const auto tokensProblems = [&problems](const Json& params, const std::string& where) {
    if (!params.is_object()) {
      problems.push_back(where + ": \"params\" is not an object");
      return;
    }
    for (const auto& [key, value] : params.items()) {
      bool lower = true;
      // Only the letters A to Z count as capitals: "adUnit" is reported, while digits, signs and
      // bytes beyond ASCII pass.
      for (unsigned char c : key) lower = lower && !(c >= 'A' && c <= 'Z');
      if (!lower) problems.push_back(where + ": token \"" + key + "\" has capitals and is never found");
      if (!value.is_string() && !value.is_number() && !value.is_null()) {
        problems.push_back(where + ": token \"" + key + "\" is not text, a number or null");
      }
    }
  };
  // Global params may be missing, whereas each platform entry below must have its own.
  if (const auto params = parsed.find("params"); params != parsed.end()) tokensProblems(*params, "global params");
  const auto platforms = parsed.find("platforms");
  if (platforms == parsed.end() || !platforms->is_array()) {
    problems.push_back("\"platforms\" is missing or not an array");
    return problems;
  }
  if (platforms->empty()) problems.push_back("\"platforms\" is empty");
  for (size_t i = 0; i < platforms->size(); ++i) {
    const Json& entry = (*platforms)[i];
    // Counted from one for the reader, so index 0 is "platform entry 1".
    const std::string where = "platform entry " + std::to_string(i + 1);
    if (!entry.is_object()) {
      problems.push_back(where + " is not an object");
      continue;
    }
    const auto platform = entry.find("platform");
    if (platform == entry.end() || !platform->is_string()) {
      problems.push_back(where + ": \"platform\" is missing or not text");
    } else if (const auto name = platform->get<std::string>();
               name != "google_play" && name != "appstore" && name != "amazon") {
      problems.push_back(where + ": \"platform\" is not google_play, appstore or amazon");
    }
    // Checked even when the platform's name was wrong, so both problems of an entry are reported
    // together.
    if (const auto params = entry.find("params"); params == entry.end()) {
      problems.push_back(where + ": \"params\" is missing");
    } else {
      tokensProblems(*params, where);
    }
  }
  return problems;
}

ConfigServer::ConfigServer(ServerOptions options) : options_(std::move(options)) {}

ConfigServer::~ConfigServer() { Stop(); }

// Checks what needs no clean-up first, then opens the version store, and builds the HTTP server
// last, because its handler uses the rest.
engine::Result<std::unique_ptr<ConfigServer>> ConfigServer::Create(ServerOptions options) {
  std::error_code error;
  if (options.salt.empty()) return engine::Failure("no salt is set");
  if (!fs::is_directory(options.dir, error)) return engine::Failure(options.dir.string() + " is not a directory");
  std::unique_ptr<ConfigServer> server(new ConfigServer(std::move(options)));
  auto versions = VersionStore::Open(server->options_.dir / kVersionsFile);
  if (!versions) return engine::Failure(versions.Error());
  server->versions_ = std::move(versions).Value();
  // The body limit applies to the encoded form. Answer checks the decoded document against its own
  // limit again.
  HttpLimits limits;
  // A document travels form-encoded, up to three bytes for each of its own.
  limits.maxBodyBytes = 3 * kMaxDocumentBytes + 64 * 1024;
  HttpServer::Logger logger;
  if (server->options_.onRequest) {
    // Holds its own copy of the callback and no pointer to the server object.
    logger = [report = server->options_.onRequest](const HttpRequest& request, const HttpAnswer& answer) {
      report(RequestLogLine(request.method, request.path, answer.status, answer.body));
    };
  }
  // The handler keeps this plain pointer. The object lives on the heap and stays put when the
  // unique_ptr is handed to the caller, and it owns the HttpServer that calls the handler.
  ConfigServer* self = server.get();
  server->server_ = std::make_unique<HttpServer>([self](const HttpRequest& request) { return self->Answer(request); },
                                                 std::move(logger), limits);
  return server;
}

// The value is what the client signed: the document for validate, the bundle name for the other
// two. The token is computed over the salt, the header's time exactly as it was sent, and this
// value, so even a differently written number would not match.
engine::Status ConfigServer::CheckSignature(const HttpRequest& request, const std::string& value) const {
  if (!request.HasHeader(kParamHeader) || !request.HasHeader(kTokenHeader)) {
    return engine::Failure("the request is not signed");
  }
  const std::string param = request.Header(kParamHeader);
  const auto ticks = ParseTicks(param);
  if (!ticks) return engine::Failure("\"param\" is not a time");
  const long long now = LocalTicks(options_.clock ? *options_.clock : engine::Wall());
  // Both bounds are worked out from the server's own time. Subtracting the client's number could
  // overflow, since it may be any long long.
  if (*ticks < now - kMaxClockSkewTicks || *ticks > now + kMaxClockSkewTicks) {
    return engine::Failure("\"param\" is more than five minutes from the server's time");
  }
  if (!SameToken(SignatureToken(options_.salt, param, value), request.Header(kTokenHeader))) {
    return engine::Failure("the signature is wrong");
  }
  return {};
}

HttpAnswer ConfigServer::Answer(const HttpRequest& request) {
  const std::string& path = request.path;
  const bool post = request.method == "POST";
  if (post && path == "/api/validate") {
    const auto fields = FormFields(request.body);
    if (!fields) return Refuse(400, "the form is not validly encoded");
    // If the form repeats the field, the first one counts.
    const auto field = std::find_if(fields->begin(), fields->end(), [](const auto& f) { return f.first == "appData"; });
    if (field == fields->end()) return Refuse(400, "no \"appData\" field");
    const std::string& document = field->second;
    if (const engine::Status signature = CheckSignature(request, document); !signature) {
      return Refuse(401, signature.Error());
    }
    // A body within the HTTP limit can still hold too large a document, because plain characters
    // take one byte in the form and not three.
    if (document.size() > kMaxDocumentBytes) {
      return Refuse(413, "the document is larger than " + DocumentLimit());
    }
    // A document with problems is still a successful check: the status is 200 and "result" is
    // false.
    const auto problems = DocumentProblems(document);
    return platform::configserver::Answer(200, Json{{"result", problems.empty()}, {"errors", problems}});
  }
  if (post && StartsWith(path, "/api/getApp/")) {
    const std::string bundle = path.substr(std::string_view("/api/getApp/").size());
    // The signature comes before the name check, so an unsigned request gets 401 whatever name it
    // asks for.
    if (const engine::Status signature = CheckSignature(request, bundle); !signature) {
      return Refuse(401, signature.Error());
    }
    // The name becomes part of a file path on the next line, so it has to be checked before that.
    if (!engine::IsValidAssetName(bundle)) return Refuse(400, "the bundle name is not valid");
    const engine::FileText document = ReadServedFile(options_.dir / (bundle + ".json"), kMaxDocumentBytes);
    // Asked before the general failure below, which would otherwise report an oversized file as a
    // missing one.
    if (document.FailureKind() == engine::FileProblem::TooLarge) {
      return Refuse(500, "the configuration is larger than " + DocumentLimit());
    }
    if (!document) return Refuse(404, "no configuration for this bundle");
    return {200, "application/json", *document};
  }
  if (post && StartsWith(path, "/api/incrementVersion/")) {
    const std::string names = path.substr(std::string_view("/api/incrementVersion/").size());
    // Splits at the last slash: "game/amazon" gives the bundle "game" and the platform "amazon".
    // Any earlier slash stays in the bundle and is left to the name check.
    const std::size_t slash = names.rfind('/');
    if (slash == std::string::npos) return Refuse(404, "no such endpoint");
    const std::string bundle = names.substr(0, slash);
    const std::string platform = names.substr(slash + 1);
    if (const engine::Status signature = CheckSignature(request, bundle); !signature) {
      return Refuse(401, signature.Error());
    }
    if (!engine::IsValidAssetName(bundle) || !engine::IsValidAssetName(platform)) {
      return Refuse(400, "the bundle or platform name is not valid");
    }
    // Called after all the checks, so a refused request does not reach the version store.
    const auto version = versions_->Next(bundle, platform);
    if (!version) return Refuse(500, version.Error());
    return {200, "text/plain", std::to_string(*version)};
  }
  if (request.method == "GET" && path == "/testdevices.txt") {
    const engine::FileText list = ReadServedFile(options_.dir / kTestDevicesFile, kMaxDocumentBytes);
    if (list.FailureKind() == engine::FileProblem::TooLarge) {
      return Refuse(500, "the test-device list is larger than " + DocumentLimit());
    }
    if (!list) return Refuse(404, "no test-device list");
    return {200, "text/plain", *list};
  }
  // A known path with the wrong method ends here too, such as a GET of /api/getApp/.
  return Refuse(404, "no such endpoint");
}

// The port is published only when both binding and serving have worked, and is -1 after a failure.
// started_ is set last, so Stop after a failed Start does nothing.
engine::Status ConfigServer::Start() {
  const engine::Result<int> port = server_->Bind(options_.host, options_.port);
  if (!port) {
    port_ = -1;
    return engine::Failure(port.Error());
  }
  if (const engine::Status serving = server_->Start(); !serving) {
    port_ = -1;
    return serving;
  }
  port_ = *port;
  started_ = true;
  return {};
}

// May be called more than once; the destructor calls it again after an explicit Stop.
void ConfigServer::Stop() {
  if (!started_) return;
  started_ = false;
  server_->Stop();
}

std::string ConfigServer::Url() const {
  const bool v6 = options_.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

}  // namespace platform::configserver

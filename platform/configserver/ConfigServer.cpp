#include "platform/configserver/ConfigServer.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
#include "engine/Services.h"
#include "engine/SettingsAssets.h"
#include "platform/configserver/PercentEncoding.h"
#include "platform/configserver/Signature.h"
#include "platform/configserver/VersionStore.h"

namespace platform::configserver {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kTestDevicesFile = "testdevices.txt";
constexpr const char* kVersionsFile = "versions.db";

void Answer(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void Refuse(httplib::Response& response, int status, const std::string& error) {
  Answer(response, status, Json{{"error", error}});
}

// The most of a served file (a configuration document, the test-device list).
constexpr std::size_t kMaxServedFileBytes = 8 << 20;

std::optional<std::string> ReadFile(const fs::path& path) {
  return engine::ReadWholeFile(path, kMaxServedFileBytes).text;
}

// The path with bytes outside printable ASCII escaped, for the request log.
std::string Printable(const std::string& text) {
  return PercentEncoded(std::string_view(text).substr(0, 300),
                        [](unsigned char c) { return c >= 0x21 && c < 0x7f && c != '%'; });
}

std::optional<long long> ParseTicks(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> DocumentProblems(const std::string& document) {
  const Json parsed = Json::parse(document, nullptr, false);
  if (parsed.is_discarded()) return {"the document is not JSON"};
  if (!parsed.is_object()) return {"the document is not a JSON object"};
  std::vector<std::string> problems;
  if (parsed.contains("error")) problems.push_back("the document carries \"error\"");
  const auto tokensProblems = [&problems](const Json& params, const std::string& where) {
    if (!params.is_object()) {
      problems.push_back(where + ": \"params\" is not an object");
      return;
    }
    for (const auto& [key, value] : params.items()) {
      bool lower = true;
      for (unsigned char c : key) lower = lower && !(c >= 'A' && c <= 'Z');
      if (!lower) problems.push_back(where + ": token \"" + key + "\" has capitals and is never found");
      if (!value.is_string() && !value.is_number() && !value.is_null()) {
        problems.push_back(where + ": token \"" + key + "\" is not text, a number or null");
      }
    }
  };
  if (const auto params = parsed.find("params"); params != parsed.end()) tokensProblems(*params, "global params");
  const auto platforms = parsed.find("platforms");
  if (platforms == parsed.end() || !platforms->is_array()) {
    problems.push_back("\"platforms\" is missing or not an array");
    return problems;
  }
  if (platforms->empty()) problems.push_back("\"platforms\" is empty");
  for (size_t i = 0; i < platforms->size(); ++i) {
    const Json& entry = (*platforms)[i];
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
    if (const auto params = entry.find("params"); params == entry.end()) {
      problems.push_back(where + ": \"params\" is missing");
    } else {
      tokensProblems(*params, where);
    }
  }
  return problems;
}

ConfigServer::ConfigServer(ServerOptions options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {}

ConfigServer::~ConfigServer() { Stop(); }

std::unique_ptr<ConfigServer> ConfigServer::Create(ServerOptions options, std::string& why) {
  std::error_code error;
  if (options.salt.empty()) {
    why = "no salt is set";
    return nullptr;
  }
  if (!fs::is_directory(options.dir, error)) {
    why = options.dir.string() + " is not a directory";
    return nullptr;
  }
  std::unique_ptr<ConfigServer> server(new ConfigServer(std::move(options)));
  server->versions_ = VersionStore::Open(server->options_.dir / kVersionsFile, why);
  if (!server->versions_) return nullptr;
  server->Routes();
  return server;
}

void ConfigServer::Routes() {
  // Empty when the request is signed over value with our salt at about our time.
  const auto signatureProblem = [this](const httplib::Request& request, const std::string& value) -> std::string {
    if (!request.has_header(kParamHeader) || !request.has_header(kTokenHeader)) return "the request is not signed";
    const std::string param = request.get_header_value(kParamHeader);
    const auto ticks = ParseTicks(param);
    if (!ticks) return "\"param\" is not a time";
    const long long now = LocalTicks(options_.clock ? *options_.clock : engine::Wall());
    if (*ticks < now - kMaxClockSkewTicks || *ticks > now + kMaxClockSkewTicks) {
      return "\"param\" is more than five minutes from the server's time";
    }
    if (!SameToken(SignatureToken(options_.salt, param, value), request.get_header_value(kTokenHeader))) {
      return "the signature is wrong";
    }
    return {};
  };
  const auto signedBy = [signatureProblem](const httplib::Request& request, httplib::Response& response,
                                           const std::string& value) {
    const std::string problem = signatureProblem(request, value);
    if (!problem.empty()) Refuse(response, 401, problem);
    return problem.empty();
  };

  server_->set_payload_max_length(4 << 20);
  server_->Post("/api/validate", [signedBy](const httplib::Request& request, httplib::Response& response) {
    if (!request.has_param("appData")) return Refuse(response, 400, "no \"appData\" field");
    const std::string document = request.get_param_value("appData");
    if (!signedBy(request, response, document)) return;
    const auto problems = DocumentProblems(document);
    Answer(response, 200, Json{{"result", problems.empty()}, {"errors", problems}});
  });
  server_->Post(R"(/api/getApp/(.*))", [this, signedBy](const httplib::Request& request, httplib::Response& response) {
    const std::string bundle = request.matches[1];
    if (!signedBy(request, response, bundle)) return;
    if (!engine::IsValidAssetName(bundle)) return Refuse(response, 400, "the bundle name is not valid");
    const auto document = ReadFile(options_.dir / (bundle + ".json"));
    if (!document) return Refuse(response, 404, "no configuration for this bundle");
    response.set_content(*document, "application/json");
  });
  server_->Post(R"(/api/incrementVersion/(.*)/([^/]*))",
                [this, signedBy](const httplib::Request& request, httplib::Response& response) {
                  const std::string bundle = request.matches[1];
                  const std::string platform = request.matches[2];
                  if (!signedBy(request, response, bundle)) return;
                  if (!engine::IsValidAssetName(bundle) || !engine::IsValidAssetName(platform)) {
                    return Refuse(response, 400, "the bundle or platform name is not valid");
                  }
                  std::string why;
                  const auto version = versions_->Next(bundle, platform, why);
                  if (!version) return Refuse(response, 500, why);
                  response.set_content(std::to_string(*version), "text/plain");
                });
  server_->Get("/testdevices.txt", [this](const httplib::Request&, httplib::Response& response) {
    const auto list = ReadFile(options_.dir / kTestDevicesFile);
    if (!list) return Refuse(response, 404, "no test-device list");
    response.set_content(*list, "text/plain");
  });
  if (options_.onRequest) {
    server_->set_logger([report = options_.onRequest](const httplib::Request& request, const httplib::Response& response) {
      report(request.method + " " + Printable(request.path) + " " + std::to_string(response.status));
    });
  }
}

bool ConfigServer::Start(std::string& why) {
  port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                             : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port_ < 0) {
    why = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the server runs would be missed.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ConfigServer::Stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string ConfigServer::Url() const {
  const bool v6 = options_.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

}  // namespace platform::configserver

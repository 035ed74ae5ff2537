#pragma once
// A local configuration server for a publisher's own testing, speaking the
// configuration protocol over HTTP:
//   POST /api/validate                     form "appData", "bundle"; signed over appData
//   POST /api/getApp/<bundle>              the document <dir>/<bundle>.json; signed over bundle
//   POST /api/incrementVersion/<b>/<p>     the next version of bundle b on platform p; signed over b
//   GET  /testdevices.txt                  the file <dir>/testdevices.txt; not signed
// A signed request without a valid "param"/"token" pair, or with a "param"
// more than five minutes from the server's time, gets 401. Bundle and
// platform names are letters, digits, '_', '-' and '.', not starting with
// '.': anything else gets 400, so no name reaches outside the directory.
// Versions are kept in <dir>/versions.db. Only regular files directly in the
// directory are served, never a symbolic link. Connections are bounded in
// number and time (HttpServer.h), so idle or slow clients delay no one.
//
// Requests are served on worker threads; Start, Stop and the destructor
// belong to one thread.
//
// Index: settings (ServerOptions) and bounds (kMaxClockSkewTicks,
// kMaxDocumentBytes); the server (ConfigServer); checking a document
// (DocumentProblems).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "platform/configserver/HttpServer.h"

namespace platform::configserver {

class VersionStore;

struct ServerOptions {
  std::filesystem::path dir;
  std::string salt;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // The time signatures are checked against; the system clock when null.
  const engine::WallClock* clock = nullptr;
  // Called with one line per answered request ("POST /api/validate 200").
  std::function<void(const std::string&)> onRequest;
};

inline constexpr long long kMaxClockSkewTicks = 5LL * 60 * 10'000'000;
// The largest configuration document validated or served.
inline constexpr std::size_t kMaxDocumentBytes = 4 << 20;

class ConfigServer {
 public:
  // Checks the directory and opens the version file; fails when either
  // cannot be used or the salt is empty.
  static engine::Result<std::unique_ptr<ConfigServer>> Create(ServerOptions options);
  ~ConfigServer();
  ConfigServer(const ConfigServer&) = delete;
  ConfigServer& operator=(const ConfigServer&) = delete;

  // Binds and serves on a thread of its own; returns once it is listening.
  // Fails when the address cannot be bound.
  engine::Status Start();
  // Ends serving; Start may not be called again.
  void Stop();
  int Port() const { return port_; }
  std::string Url() const;

 private:
  explicit ConfigServer(ServerOptions options);
  HttpAnswer Answer(const HttpRequest& request);
  // Whether the request is signed over value with our salt at about our time.
  engine::Status CheckSignature(const HttpRequest& request, const std::string& value) const;

  ServerOptions options_;
  std::unique_ptr<VersionStore> versions_;
  std::unique_ptr<HttpServer> server_;
  bool started_ = false;
  int port_ = -1;
};

// The checks of the validation endpoint: each problem of the document as a
// line; empty when it is a well-formed configuration document.
std::vector<std::string> DocumentProblems(const std::string& document);

}  // namespace platform::configserver

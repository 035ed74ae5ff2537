#pragma once
// A local analytics collector for a publisher's own testing: takes the
// product-analytics batch API at /2/httpapi and the maker's analytics
// batches at /maker as the real services answer them, keeps what it takes in
// DIR/collector.db (see CollectorStore) and serves a dashboard of it at /,
// with its figures as JSON under /api/.
//
// Requests are served by a fixed pool of worker threads with a bounded
// queue of connections; bodies over the limit are refused before they are
// read whole and a client that stops sending is timed out. Start, Stop and
// the destructor belong to one thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Result.h"

namespace httplib {
class Server;
}

namespace platform::collector {

inline constexpr int kDefaultPort = 8766;

struct CollectorOptions {
  std::filesystem::path dir;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // Product batches must carry one of these keys; any key when empty.
  std::vector<std::string> apiKeys;
  // Events a second one device may send, on average over 30 s; 0: no limit.
  double throttle = 0;
  // The dashboard's page, scripts and styles, with the charting library.
  std::filesystem::path dashboardDir;
  // Milliseconds since the epoch; the system clock when empty.
  std::function<std::int64_t()> nowMs;
  int workers = 8;
  // Connections accepted and waiting for a worker; more wait unaccepted.
  int queuedConnections = 256;
  // How long the collector waits for a client's next bytes.
  int readTimeoutSeconds = 5;
  // Called with one line per answered request ("POST /2/httpapi 200 events=3").
  std::function<void(const std::string&)> onRequest;
};

class Collector {
 public:
  // Opens the store in options.dir, or says why it cannot.
  static engine::Result<std::unique_ptr<Collector>> Create(CollectorOptions options);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Binds and serves on a thread of its own; returns once it is listening.
  engine::Status Start();
  // Ends serving; Start may not be called again.
  void Stop();
  int Port() const { return port_; }
  std::string Url() const;

 private:
  struct State;
  explicit Collector(CollectorOptions options);
  void Routes();

  CollectorOptions options_;
  std::unique_ptr<State> state_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
};

// The dashboard folder beside the binary.
std::filesystem::path DashboardDirectory();

}  // namespace platform::collector

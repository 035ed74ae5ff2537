/*
 * Serves HTTP: two POST routes take event batches into the store, and GET routes give the
 * dashboard its figures and files. Create opens the store and registers the routes, Start binds
 * the port and serves on a background thread, and Stop ends that thread. A batch is read within a
 * size and time limit, parsed, checked for its key and throttled if it is a product batch, and
 * then stored under a lock. Reads use a second database connection with a lock of its own. The
 * handlers hold references to the collector and its state, so both must outlive the serving
 * thread; the destructor stops it first.
 */
#include "platform/collector/Collector.h"

#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/SqliteFile.h"
#include "engine/StartThread.h"
#include "platform/RequestLog.h"
#include "platform/ServeInBackground.h"
#include "platform/collector/Batches.h"
#include "platform/collector/CollectorStore.h"

namespace platform::collector {
namespace {

namespace fs = std::filesystem;
namespace sf = engine::sqlite_file;
using engine::Json;
using engine::ToJsonText;

// The whole body may take this long, however slowly it comes.
constexpr std::chrono::seconds kBodyDeadline{20};
// Over this many seconds a device's events are averaged when throttling.
constexpr double kThrottleWindowSeconds = 30;
// Upper bound for the "limit" of /api/events, whatever the request asks for.
constexpr int kMaxLastEvents = 500;

// A fixed number of workers and a bounded queue: when it is full the
// listening thread waits, and new connections wait in the kernel unaccepted.
class BoundedPool : public httplib::TaskQueue {
 public:
  // As many workers as the system starts, up to workers; with none, the
  // listening thread serves each connection itself.
  BoundedPool(int workers, int capacity) : capacity_(static_cast<std::size_t>(std::max(1, capacity))) {
    const int wanted = std::max(1, workers);
    for (int i = 0; i < wanted; ++i) {
      // A worker may run before this constructor ends. It touches the mutex, the conditions, the
      // queue and the flag, all of them built by then, but not threads_.
      engine::Result<std::thread> thread = engine::StartThread([this] { Work(); });
      if (!thread) {
        engine::Log::Warning("Collector: " + thread.Error() + "; serving with " + std::to_string(threads_.size()) +
                             " of " + std::to_string(wanted) + " workers");
        // Goes on with the workers it has: if the third of eight fails to start, two serve.
        break;
      }
      threads_.push_back(std::move(thread).Value());
    }
  }
  // Destroying a thread that is still joinable would end the program. After an earlier shutdown
  // this call returns at once.
  ~BoundedPool() override { shutdown(); }

  // Called by the listening thread. With a capacity of 2 and two jobs waiting, the third call
  // blocks here until a worker takes one. The stopping_ part of the condition frees a blocked
  // caller at shutdown.
  void enqueue(std::function<void()> fn) override {
    if (threads_.empty()) return fn();
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return jobs_.size() < capacity_ || stopping_; });
    jobs_.push_back(std::move(fn));
    work_.notify_one();
  }
  // The flag is set under the mutex, so a thread that has just checked its condition cannot miss
  // the wake-up. The joins come after the lock is released, because the workers need the mutex to
  // empty the queue.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        // Accepted connections are served, then closed, before the end.
        if (jobs_.empty()) return;
        // Taken out under the lock but run after it is released; otherwise the workers would serve
        // one connection at a time.
        job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
      }
      job();
    }
  }

  const std::size_t capacity_;
  // Guards jobs_ and stopping_.
  std::mutex mutex_;
  // Signalled when a job is queued, and to all workers at shutdown.
  std::condition_variable work_;
  // Signalled when a worker takes a job and so frees a place.
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Per device, a budget of events that fills at the allowed rate.
class Throttle {
 public:
  explicit Throttle(double eventsPerSecond) : rate_(eventsPerSecond) {}
  // A rate of zero or less turns throttling off; the product route then skips Take.
  bool Off() const { return rate_ <= 0; }
  // The devices over their budget, with their events in the batch; takes
  // the batch from the budgets when none is.
  std::map<std::string, std::size_t> Take(const std::map<std::string, std::size_t>& counts, double nowSeconds) {
    // At 10 events a second the budget holds 300. A device that has used it all has 50 again after
    // 5 seconds, so a batch of 60 is refused and one of 50 passes.
    const double capacity = rate_ * kThrottleWindowSeconds;
    std::lock_guard lock(mutex_);
    std::map<std::string, std::size_t> over;
    for (const auto& [device, n] : counts) {
      // A device seen for the first time starts with a full budget.
      auto [it, fresh] = budgets_.try_emplace(device, Budget{capacity, nowSeconds});
      Budget& budget = it->second;
      budget.tokens = std::min(capacity, budget.tokens + (nowSeconds - budget.at) * rate_);
      // Moved on even when the batch is refused, since the refill up to now is already in tokens
      // and must not be added twice.
      budget.at = nowSeconds;
      // A batch larger than the whole budget goes through when it is full.
      if (budget.tokens < std::min(static_cast<double>(n), capacity)) over.emplace(device, n);
    }
    if (over.empty()) {
      // A second pass, so that one device over its budget costs the others in the batch nothing. A
      // batch of 400 against a full budget of 300 leaves -100, which at 10 a second takes 10
      // seconds to get back to zero.
      for (const auto& [device, n] : counts) budgets_[device].tokens -= static_cast<double>(n);
    }
    return over;
  }
  double Rate() const { return rate_; }

 private:
  // Tokens left, possibly below zero, and the time in seconds up to which the refill is counted.
  struct Budget {
    double tokens;
    double at;
  };
  const double rate_;
  std::mutex mutex_;
  std::unordered_map<std::string, Budget> budgets_;
};

void Send(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

// Gives nothing both for an absent parameter and for a malformed one; a caller that must tell them
// apart asks has_param too. The whole text has to be a number, so "12x" is turned down.
std::optional<std::int64_t> IntegerParam(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) return std::nullopt;
  const std::string text = request.get_param_value(name);
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The dashboard's files are its page and the charting library, well under this.
engine::FileText ReadDashboardFile(const fs::path& path) { return engine::ReadWholeFile(path, 16 << 20); }

// The files of the dashboard: what the page asks for, where it is in the
// dashboard folder, its type. Nothing else is served from disk.
struct StaticFile {
  const char* path;
  const char* file;
  const char* type;
};
// Routes registers one GET route for each row, so a new dashboard file needs a row here to be
// served.
constexpr StaticFile kStaticFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/dashboard.js", "dashboard.js", "text/javascript; charset=utf-8"},
    {"/dashboard.css", "dashboard.css", "text/css; charset=utf-8"},
    {"/chart.umd.js", "chart.umd.js", "text/javascript; charset=utf-8"},
};

}  // namespace

// The folder beside the running program, found through Linux's /proc: /opt/app/collector gives
// /opt/app/dashboard. If the link cannot be read, the folder is looked for in the working
// directory.
fs::path DashboardDirectory() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return (error ? fs::current_path(error) : exe.parent_path()) / "dashboard";
}

// What the request handlers on the different workers share. Whoever uses the store holds writing,
// whoever uses the reader holds reading, and the throttle locks itself.
struct Collector::State {
  explicit State(double throttle) : throttle(throttle) {}
  std::unique_ptr<CollectorStore> store;
  std::mutex writing;
  // A connection of its own for the dashboard's reads, so they never wait
  // for a commit.
  sf::Connection reader;
  // The reader is opened with SQLITE_OPEN_NOMUTEX, so SQLite does no locking for it and two
  // handlers must not use it at once.
  std::mutex reading;
  Throttle throttle;
  // Filled in Create, before serving starts, and only read after that, so it needs no lock.
  std::vector<std::string> keyFingerprints;
};

// The throttle rate is read from options_, because the parameter has been moved from.
Collector::Collector(CollectorOptions options)
    : options_(std::move(options)),
      state_(std::make_unique<State>(options_.throttle)),
      server_(std::make_unique<httplib::Server>()) {}

// The serving thread must be gone before the members its handlers use are destroyed.
Collector::~Collector() { Stop(); }

// Gives a collector that is ready to start but not yet listening. On failure the half-built
// collector is destroyed, and Stop does nothing as no thread was started.
engine::Result<std::unique_ptr<Collector>> Collector::Create(CollectorOptions options) {
  std::unique_ptr<Collector> collector(new Collector(std::move(options)));
  State& state = *collector->state_;
  auto store = CollectorStore::Open(collector->options_.dir);
  if (!store) return engine::Failure(store.Error());
  state.store = std::move(store).Value();
  const fs::path file = collector->options_.dir / kStoreFile;
  // Comes after the store is opened, because a read-only open does not create the database file.
  if (const int rc = state.reader.Open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX); rc != SQLITE_OK) {
    return engine::Failure(file.string() + ": " + sf::ErrorText(state.reader.get(), rc));
  }
  // A read that meets a locked database retries for up to two seconds before it fails as busy.
  sqlite3_busy_timeout(state.reader.get(), 2000);
  for (const std::string& key : collector->options_.apiKeys) state.keyFingerprints.push_back(KeyFingerprint(key));
  // A clock given in the options is kept, so the caller can control the time; otherwise the system
  // clock is used, in milliseconds since the epoch.
  if (!collector->options_.nowMs) {
    collector->options_.nowMs = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  collector->Routes();
  return collector;
}

// Must run before the server listens, since it sets the socket options and the worker pool as well
// as the handlers.
void Collector::Routes() {
  State& state = *state_;
  const int workers = options_.workers;
  const int queued = options_.queuedConnections;
  // The library calls this when it begins to listen, owns the pool it gets and shuts it down when
  // listening ends.
  server_->new_task_queue = [workers, queued] { return new BoundedPool(workers, queued); };
  // These limit a single wait on the socket, not the whole request. A body that keeps trickling in
  // stays under them, which is why readBody has a deadline too.
  server_->set_read_timeout(options_.readTimeoutSeconds, 0);
  server_->set_write_timeout(options_.readTimeoutSeconds, 0);
  // An idle connection keeps its worker busy until it closes, so it is held open for two seconds
  // at most.
  server_->set_keep_alive_timeout(2);
  server_->set_payload_max_length(kMaxBodyBytes);
  // Not the library's SO_REUSEPORT: a second collector on a port in use would
  // share it and take half the batches into its own store.
  server_->set_socket_options([](socket_t sock) {
    // Lets a restarted collector bind its port while old connections still linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  // A body announced over the limit is refused before a byte of it is read,
  // and the connection closed with the rest of it unread.
  server_->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    // A chunked body announces no length and passes here; readBody counts it as it arrives.
    if (request.method == "POST" && request.has_header("Content-Length")) {
      const std::string text = request.get_header_value("Content-Length");
      std::uint64_t length = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
      // A length too big for 64 bits counts as too large as well. 1000000 passes and 1000001 is
      // refused; text that is not a number is left to the library.
      if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > kMaxBodyBytes)) {
        Send(response, 413, TooLarge().body);
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Reads the body up to the limit and the deadline; false with the answer
  // set when it is too large or too slow.
  const auto readBody = [](const httplib::ContentReader& reader, httplib::Response& response, std::string& body) {
    // The steady clock, so that setting the system time neither shortens nor extends the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kBodyDeadline;
    bool tooLarge = false;
    bool tooSlow = false;
    const bool whole = reader([&](const char* data, std::size_t length) {
      // The assignment sets the flag and its negation returns false, which tells the library to
      // stop reading. The check comes before the append, so body does not grow past the limit:
      // 900,000 bytes plus 100,000 fit, one more does not.
      if (body.size() + length > kMaxBodyBytes) return !(tooLarge = true);
      // Looked at when data arrives; a client that goes silent is ended by the read timeout
      // instead, and the answer is then 408 too.
      if (std::chrono::steady_clock::now() > deadline) return !(tooSlow = true);
      body.append(data, length);
      return true;
    });
    if (whole && !tooLarge && !tooSlow) return true;
    if (tooLarge) {
      Send(response, 413, TooLarge().body);
    } else {
      Send(response, 408, ToJsonText(Json{{"code", 408}, {"error", "the request body did not arrive in time"}}));
    }
    // The rest of the body may still be on its way and would be taken for the next request if the
    // connection stayed open.
    response.set_header("Connection", "close");
    return false;
  };
  // A 503 puts the failure on the collector, apart from the 400 answers that blame the batch.
  const auto storeFailed = [](httplib::Response& response, const std::string& why) {
    Send(response, 503, ToJsonText(Json{{"code", 503}, {"error", "the collector cannot store events: " + why}}));
  };

  server_->Post("/2/httpapi", [this, &state, readBody, storeFailed](const httplib::Request&, httplib::Response& response,
                                                                    const httplib::ContentReader& reader) {
    std::string body;
    if (!readBody(reader, response, body)) return;
    ParsedProduct parsed = ParseProductBatch(body);
    // An unknown key is told before the events' faults: the client keeps its
    // events for a key that works.
    const std::string project = KeyFingerprint(parsed.batch.apiKey);
    const auto& keys = state.keyFingerprints;
    // With no keys configured, any key is accepted. An empty one is left to the parse refusal
    // below, which says what is missing.
    if (!keys.empty() && !parsed.batch.apiKey.empty() && std::find(keys.begin(), keys.end(), project) == keys.end()) {
      const Refusal refusal = UnknownApiKey();
      return Send(response, refusal.status, refusal.body);
    }
    if (parsed.refusal) return Send(response, parsed.refusal->status, parsed.refusal->body);
    // Read once, so that the throttle, the stored events and the answer share the same time.
    const std::int64_t now = options_.nowMs();
    if (!state.throttle.Off()) {
      std::map<std::string, std::size_t> counts;
      for (const ProductEvent& event : parsed.batch.events) {
        // Counted under the device id, or the user id when there is none; the parser has made sure
        // that one of them is set. Three events from "dev-1" and one from "user-9" give counts of
        // 3 and 1.
        ++counts[event.deviceId.empty() ? event.userId : event.deviceId];
      }
      const auto over = state.throttle.Take(counts, static_cast<double>(now) / 1000.0);
      if (!over.empty()) {
        Json devices = Json::object();
        Json positions = Json::array();
        for (const auto& [device, n] : over) devices[device] = n;
        // Positions are indexes into the batch as sent, so the client can tell which events belong
        // to the throttled ids.
        for (std::size_t i = 0; i < parsed.batch.events.size(); ++i) {
          const ProductEvent& event = parsed.batch.events[i];
          if (over.count(event.deviceId.empty() ? event.userId : event.deviceId)) positions.push_back(i);
        }
        // As long as the throttle's window, the time in which an empty budget fills up. The two
        // are written separately and have to be changed together.
        response.set_header("Retry-After", "30");
        return Send(response, 429,
                    ToJsonText(Json{{"code", 429},
                                    {"error", "Too many requests for some devices and users"},
                                    {"eps_threshold", state.throttle.Rate()},
                                    {"throttled_devices", devices},
                                    {"throttled_users", Json::object()},
                                    {"throttled_events", positions}}));
      }
    }
    // Run on the spot, so that the lock covers the write alone and not the building of the answer.
    const engine::Result<Stored> stored = [&] {
      std::lock_guard lock(state.writing);
      return state.store->AddProduct(project, parsed.batch.events, now);
    }();
    if (!stored) return storeFailed(response, stored.Error());
    // The request log picks this header up; events_ingested in the body counts the whole batch.
    response.set_header("X-Events-New", std::to_string(stored->fresh));
    Send(response, 200,
         ToJsonText(Json{{"code", 200},
                         {"events_ingested", parsed.batch.events.size()},
                         {"payload_size_bytes", body.size()},
                         {"server_upload_time", now}}));
  });

  // Maker batches carry no key and are not throttled: once parsed they go straight to the store,
  // under the same lock as product batches.
  server_->Post("/maker", [this, &state, readBody, storeFailed](const httplib::Request&, httplib::Response& response,
                                                                const httplib::ContentReader& reader) {
    std::string body;
    if (!readBody(reader, response, body)) return;
    ParsedMaker parsed = ParseMakerBatch(body);
    if (parsed.refusal) return Send(response, parsed.refusal->status, parsed.refusal->body);
    const std::int64_t now = options_.nowMs();
    const engine::Result<Stored> stored = [&] {
      std::lock_guard lock(state.writing);
      return state.store->AddMaker(parsed.events, now);
    }();
    if (!stored) return storeFailed(response, stored.Error());
    response.set_header("X-Events-New", std::to_string(stored->fresh));
    Send(response, 200,
         ToJsonText(Json{{"code", 200}, {"events_ingested", parsed.events.size()}, {"server_upload_time", now}}));
  });

  // The figures' time range: from and to in ms (default: the last hour), and
  // optionally one device.
  const auto rangeOf = [this](const httplib::Request& request, httplib::Response& response) -> std::optional<Range> {
    Range range;
    range.toMs = IntegerParam(request, "to").value_or(options_.nowMs());
    // Counted back from the end of the range, not from now: to=10000000 without a from gives
    // 6400000.
    range.fromMs = IntegerParam(request, "from").value_or(range.toMs - 3'600'000);
    // Without this check a malformed number would quietly become the default. An equal from and to
    // is allowed.
    if ((request.has_param("from") && !IntegerParam(request, "from")) ||
        (request.has_param("to") && !IntegerParam(request, "to")) || range.fromMs > range.toMs) {
      Send(response, 400, ToJsonText(Json{{"error", "from and to are milliseconds since the epoch, from before to"}}));
      return std::nullopt;
    }
    range.device = request.has_param("device") ? request.get_param_value("device") : "";
    return range;
  };
  const auto answerRead = [](httplib::Response& response, const engine::Result<std::string>& json) {
    if (!json) return Send(response, 503, ToJsonText(Json{{"error", "the store cannot be read: " + json.Error()}}));
    Send(response, 200, *json);
    // Keeps browsers from storing the figures, so a refresh gets current ones.
    response.set_header("Cache-Control", "no-store");
  };
  server_->Get("/api/figures", [&state, rangeOf, answerRead](const httplib::Request& request, httplib::Response& response) {
    const auto range = rangeOf(request, response);
    if (!range) return;
    // Locked after the range is checked, so a bad request does not wait for a running read.
    std::lock_guard lock(state.reading);
    answerRead(response, Figures(state.reader.get(), *range));
  });
  server_->Get("/api/events", [&state, rangeOf, answerRead](const httplib::Request& request, httplib::Response& response) {
    const auto range = rangeOf(request, response);
    if (!range) return;
    // Clamped as a 64-bit number before it is narrowed to int: 99999999999 becomes 500 and 0
    // becomes 1. A malformed limit counts as absent and gives 50.
    const int limit = static_cast<int>(std::clamp<std::int64_t>(IntegerParam(request, "limit").value_or(50), 1, kMaxLastEvents));
    std::lock_guard lock(state.reading);
    answerRead(response, LastEvents(state.reader.get(), *range, limit));
  });
  server_->Get("/api/devices", [&state, answerRead](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(state.reading);
    answerRead(response, Devices(state.reader.get()));
  });
  server_->Get("/api/span", [&state, answerRead](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(state.reading);
    answerRead(response, Span(state.reader.get()));
  });
  for (const StaticFile& file : kStaticFiles) {
    server_->Get(file.path, [this, file](const httplib::Request&, httplib::Response& response) {
      // Read from disk on each request, so a changed file shows without a restart.
      auto text = ReadDashboardFile(options_.dashboardDir / file.file);
      // A missing file gets a 404 that says how to put it there; any other read problem is a 500
      // with its reason.
      if (!text && text.FailureKind() == engine::FileProblem::Missing) {
        response.status = 404;
        return response.set_content(std::string(file.file) + " is not in " + options_.dashboardDir.string() +
                                        " (run scripts/setup and build again)\n",
                                    "text/plain");
      }
      if (!text) {
        response.status = 500;
        return response.set_content(text.Error() + "\n", "text/plain");
      }
      response.set_content(*text, file.type);
      // The browser may keep a copy but has to ask again before using it.
      response.set_header("Cache-Control", "no-cache");
      // The page may load from this server alone, apart from images in data: URLs. Inline scripts
      // and styles are blocked, so they have to stay in the files of kStaticFiles.
      response.set_header("Content-Security-Policy",
                          "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                          "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
      response.set_header("X-Content-Type-Options", "nosniff");
    });
  }
  if (options_.onRequest) {
    // The callback is copied into the logger, which the library runs once a response is done.
    server_->set_logger([report = options_.onRequest](const httplib::Request& request, const httplib::Response& response) {
      std::string line = RequestLogLine(request.method, request.path, response.status, response.body);
      if (response.has_header("X-Events-New")) line += " new=" + response.get_header_value("X-Events-New");
      report(line);
    });
  }
}

// With port 0 the system picks a free port and port_ receives the real number, which Url then
// shows; -1 stands for a failed bind.
engine::Status Collector::Start() {
  port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                             : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port_ < 0) {
    // The library keeps no reason; a port in use is the one users meet.
    const std::string why = errno == EADDRINUSE ? std::string(": ") + std::strerror(EADDRINUSE) : "";
    // Names the port asked for, since port_ is -1 by now.
    return engine::Failure("cannot listen on " + options_.host + ":" + std::to_string(options_.port) + why);
  }
  thread_ = ServeInBackground(*server_);
  if (!thread_.joinable()) return engine::Failure("cannot serve on " + Url() + ": the system would not start a thread");
  if (!server_->is_running()) {
    // The thread exists although the server is not running, so it is joined before the failure is
    // returned.
    Stop();
    return engine::Failure("cannot serve on " + Url());
  }
  return {};
}

// Can be called again, or without a Start: there is no thread to join then. Stopping the server
// makes its listening loop end, and the join waits until the pool has finished the connections
// already accepted.
void Collector::Stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string Collector::Url() const {
  const bool v6 = options_.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

}  // namespace platform::collector

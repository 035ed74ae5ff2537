/*
 * Runs HTTP requests through curl's multi interface without blocking the frame. Send prepares a
 * transfer and hands it to curl, which reports through callbacks the sockets and the timeout it
 * wants watched; Poll checks those without waiting, moves the transfers on and delivers finished
 * responses. Attaching to a Runtime subscribes a frame service that calls Poll while requests are
 * outstanding and sleeps otherwise. All state sits in one shared Impl, which the service and the
 * handles reference only weakly, so they do not keep a destroyed client alive.
 */
#include "engine/WebClient.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace engine {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

struct WebClient::Impl {
  struct Pending {
    std::unique_ptr<web::Transfer> transfer;  // none for a request that never started
    std::shared_ptr<WebOperation> operation;
    std::function<void(const WebResponse&)> onDone;
    WebResponse response;
  };

  const web::CurlApi* curl = nullptr;
  CURLM* multi = nullptr;  // made with the first request
  int epollFd = -1;
  std::unordered_map<CURL*, Pending> active;
  std::vector<Pending> settled;  // finished without a transfer; delivered on the next Poll
  std::unordered_set<curl_socket_t> watched;
  bool timerArmed = false;
  Clock::time_point deadline;
  bool polling = false;
  Runtime* attached = nullptr;
  // The frame service that polls for `attached`, which one it is, and which
  // handle holds it.
  Subscription service;
  FrameServiceWake wake;  // a request is sent
  unsigned serviceId = 0;
  // Counts Attach calls, even those that keep the current service, while serviceId changes only
  // with the service. A second AttachTo to the same runtime raises this from 1 to 2, so ending the
  // first handle no longer stops polling.
  unsigned attachment = 0;

  // The multi handle and its event set, made on first use, or why there are
  // none (a request then fails with that reason).
  Result<CURLM*> Multi() {
    if (multi) return multi;
    if (epollFd < 0) {
      epollFd = epoll_create1(EPOLL_CLOEXEC);
      if (epollFd < 0) return Failure(std::string("cannot create the web client's event set: ") + std::strerror(errno));
    }
    const Result<const web::CurlApi*> loaded = web::Curl();
    if (!loaded) return Failure(loaded.Error());
    curl = *loaded;
    multi = curl->multi_init();
    if (!multi) return Failure("curl could not create a multi handle");
    curl->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::OnSocket);
    curl->multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::OnTimer);
    curl->multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    return multi;
  }

  // Marks whatever is still outstanding as done, so holders of an operation do not wait forever;
  // the onDone callbacks are not run.
  ~Impl() {
    for (auto& [easy, pending] : active) {
      curl->multi_remove_handle(multi, easy);
      pending.operation->response_ = {WebResult::NetworkError, 0, {}, "cancelled: the web client closed"};
      pending.operation->done_ = true;
    }
    for (auto& pending : settled) {
      pending.operation->response_ = std::move(pending.response);
      pending.operation->done_ = true;
    }
    // Transfers go before the multi handle, and the event set last, since curl may still call
    // OnSocket while it cleans up.
    active.clear();
    if (multi) curl->multi_cleanup(multi);
    if (epollFd >= 0) close(epollFd);
  }

  static int OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto& impl = *static_cast<Impl*>(self);
    if (what == CURL_POLL_REMOVE) {
      epoll_ctl(impl.epollFd, EPOLL_CTL_DEL, socket, nullptr);
      impl.watched.erase(socket);
      return 0;
    }
    epoll_event event{};
    event.events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    event.data.fd = socket;
    // A socket number may come back after a close; fall back between add and modify.
    const bool known = impl.watched.count(socket) != 0;
    // The kernel drops a closed descriptor from the event set by itself, so watched can disagree
    // with it: ENOENT means a known socket has to be added again, EEXIST that an unknown one is
    // already there.
    if (epoll_ctl(impl.epollFd, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event) != 0) {
      if (known && errno == ENOENT) {
        epoll_ctl(impl.epollFd, EPOLL_CTL_ADD, socket, &event);
      } else if (!known && errno == EEXIST) {
        epoll_ctl(impl.epollFd, EPOLL_CTL_MOD, socket, &event);
      }
    }
    impl.watched.insert(socket);
    return 0;
  }

  static int OnTimer(CURLM*, long timeoutMs, void* self) {
    auto& impl = *static_cast<Impl*>(self);
    // curl passes -1 to cancel its timer; 0 makes the deadline now, so the next Poll acts on it.
    impl.timerArmed = timeoutMs >= 0;
    if (impl.timerArmed) impl.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
  }

  bool Idle() const { return active.empty() && settled.empty(); }

  void Poll() {
    // Idle also covers a client that has sent nothing, whose curl and multi are still null.
    if (polling || Idle()) return;
    polling = true;
    int running = 0;
    if (!active.empty()) {
      epoll_event events[32];
      // A timeout of 0 returns at once. Sockets beyond the 32 taken here stay ready and are
      // reported by a later Poll; an error gives -1 and skips the loop.
      const int ready = epoll_wait(epollFd, events, 32, 0);
      for (int i = 0; i < ready; ++i) {
        int flags = 0;
        if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
        if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
        curl->multi_socket_action(multi, events[i].data.fd, flags, &running);
      }
      if (timerArmed && Clock::now() >= deadline) {
        // Disarmed before the call, because curl may set a new timeout through OnTimer during it,
        // and clearing the flag afterwards would lose that one.
        timerArmed = false;
        curl->multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
      }
    }

    std::vector<Pending> done = std::move(settled);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before callbacks
    // add to it.
    settled.clear();
    int left = 0;
    // multi is null here when requests have only failed before curl was set up; settled ones are
    // still delivered.
    while (CURLMsg* message = multi ? curl->multi_info_read(multi, &left) : nullptr) {
      if (message->msg != CURLMSG_DONE) continue;
      // The handle and result are copied out first: the message is no longer valid once
      // multi_remove_handle has run.
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      auto it = active.find(easy);
      if (it == active.end()) continue;
      Pending pending = std::move(it->second);
      active.erase(it);
      curl->multi_remove_handle(multi, easy);
      pending.response = pending.transfer->Finish(code);
      pending.transfer.reset();
      done.push_back(std::move(pending));
    }
    // The whole batch is marked done before the first callback, so a callback can already read the
    // other operations that finished with it.
    for (auto& pending : done) {
      pending.operation->response_ = std::move(pending.response);
      pending.operation->done_ = true;
    }
    polling = false;
    // Callbacks last: they may send new requests or poll again.
    for (auto& pending : done) {
      if (!pending.onDone) continue;
      Log::Guard("Web request callback", [&pending] { pending.onDone(pending.operation->response_); });
    }
  }
};

WebClient::WebClient() : impl_(std::make_shared<Impl>()) {}

WebClient::~WebClient() = default;

// Does not call onDone itself: a request that cannot start goes to settled with its reason and is
// delivered by a later Poll, like one that ran.
std::shared_ptr<const WebOperation> WebClient::Send(WebRequest request,
                                                    std::function<void(const WebResponse&)> onDone) {
  auto operation = std::make_shared<WebOperation>();
  Impl::Pending pending{nullptr, operation, std::move(onDone), {}};
  pending.transfer = web::Transfer::Prepare(request, &pending.response);
  bool started = false;
  if (pending.transfer) {
    CURL* easy = pending.transfer->Handle();
    const Result<CURLM*> multi = impl_->Multi();
    // curl is touched only when Multi succeeded, as it may be null otherwise; the error code here
    // just leads into the failure branch.
    const CURLMcode code = multi ? impl_->curl->multi_add_handle(*multi, easy) : CURLM_INTERNAL_ERROR;
    if (code != CURLM_OK) {
      pending.transfer.reset();
      pending.response = {WebResult::NetworkError, 0, {}, multi ? impl_->curl->multi_strerror(code) : multi.Error()};
    } else {
      impl_->active.emplace(easy, std::move(pending));
      started = true;
    }
  }
  if (!started) impl_->settled.push_back(std::move(pending));
  // The service may be asleep after finding the client idle.
  impl_->wake.Wake();
  if (!impl_->attached) {
    if (Runtime* runtime = Runtime::CurrentOrNull()) Attach(*runtime);
  }
  return operation;
}

void WebClient::Poll() {
  // Keeps the state alive should a callback destroy this client.
  auto keep = impl_;
  keep->Poll();
}

size_t WebClient::Outstanding() const { return impl_->active.size() + impl_->settled.size(); }

namespace {
// Lives as long as the frame service that holds it: until the handle goes, the
// client attaches again or the runtime ends.
struct Attachment {
  Attachment(const std::shared_ptr<WebClient::Impl>& c, Runtime* r)
      : client(c), runtime(r), id(c->serviceId) {}
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  std::weak_ptr<WebClient::Impl> client;
  Runtime* runtime;
  unsigned id;  // a service removed during a frame goes when the frame's round ends
  // Clearing attached lets the next Send attach again once the runtime has ended. The id check
  // keeps a service that goes late from clearing its successor's attachment.
  ~Attachment() {
    if (auto impl = client.lock(); impl && impl->serviceId == id) impl->attached = nullptr;
  }
};
}  // namespace

void WebClient::Attach(Runtime& runtime) {
  ++impl_->attachment;
  if (impl_->attached == &runtime) return;
  // Reset comes before attached is set, since dropping the old service can run ~Attachment, which
  // clears attached while the ids still match.
  impl_->service.Reset();
  impl_->attached = &runtime;
  ++impl_->serviceId;
  // Shared because std::function needs a copyable callable; the destructor then runs once, when
  // the last copy goes.
  auto attachment = std::make_shared<Attachment>(impl_, &runtime);
  impl_->service = runtime.SubscribeFrameService(
      [attachment] {
        auto impl = attachment->client.lock();
        if (!impl) return Runtime::kServiceUntilWoken;
        impl->Poll();
        // Asleep while nothing is in flight.
        return impl->Idle() ? Runtime::kServiceUntilWoken : Runtime::kServiceNextFrame;
      },
      impl_->wake);
}

Subscription WebClient::AttachTo(Runtime& runtime) {
  Attach(runtime);
  return Subscription([client = std::weak_ptr<Impl>(impl_), mine = impl_->attachment] {
    auto impl = client.lock();
    if (!impl || impl->attachment != mine) return;
    impl->service.Reset();
    impl->attached = nullptr;
    // Retires the id, so an Attachment released only at the end of the frame's round leaves a
    // newer one alone.
    ++impl->serviceId;
  });
}

WebClient& Web() {
  static WebClient client;
  return client;
}

}  // namespace engine

#include "platform/configserver/HttpServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "engine/PercentEncoding.h"
#include "engine/StartThread.h"

namespace platform::configserver {
namespace {

using Clock = std::chrono::steady_clock;

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts are needed because tolower is undefined for negative char values.
bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 505: return "HTTP Version Not Supported";
  }
  return "Unknown";
}

// Each answer announces that the connection closes, which matches WorkLoop closing the descriptor
// after writing; no connection is used twice.
std::string AnswerText(const HttpAnswer& answer) {
  return "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) +
         "\r\nContent-Type: " + answer.contentType + "\r\nContent-Length: " + std::to_string(answer.body.size()) +
         "\r\nConnection: close\r\n\r\n" + answer.body;
}

// Quotes and backslashes are escaped so that they do not end the JSON string early: a"b becomes
// a\"b.
HttpAnswer Refusal(int status, const std::string& error) {
  std::string escaped;
  for (const char c : error) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return {status, "application/json", "{\"error\":\"" + escaped + "\"}"};
}

// Writes all of text unless the peer stops reading until the deadline or the
// server closes.
void WriteAll(int fd, const std::string& text, Clock::time_point deadline, const std::atomic<bool>& closing) {
  // The socket does not block, so send may take part of the text or none of it. MSG_NOSIGNAL turns
  // a write to a closed peer into an error instead of a SIGPIPE that would end the process.
  for (std::size_t sent = 0; sent < text.size() && !closing;) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      // Waits at most 100 ms at a time, so that a closing server is noticed soon even when the
      // deadline is far off; with 30 ms left it waits 30.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
      continue;
    }
    return;
  }
}

// A connection being read, or (once refused) drained until the peer closes.
struct Connection {
  // Not closed when the Connection is destroyed: Forget either closes it or leaves it to the
  // worker that gets the request.
  int fd = -1;
  // Set once at accept and not moved by later bytes, so sending slowly does not buy more time.
  Clock::time_point started;
  std::string data;
  // npos until the blank line after the headers is found; Parse and Sweep both read it as "headers
  // still arriving".
  std::size_t bodyStart = std::string::npos;
  // Stays 0 without a Content-Length header, so such a request is complete as soon as its headers
  // are.
  std::size_t contentLength = 0;
  // Refused: what is read is dropped, until the peer closes or time runs out.
  bool draining = false;
  Clock::time_point drainUntil;
  HttpRequest request;
};

// From ParseHead, More means that the head was accepted and the body is to be looked at, not that
// header bytes are lacking.
enum class Step { More, Complete, Refused };

}  // namespace

// The first header of that name wins. A missing header and an empty one both give empty text;
// HasHeader tells them apart.
std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameNoCase(key, name)) return value;
  }
  return {};
}

bool HttpRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& h) { return SameNoCase(h.first, name); });
}

struct HttpServer::State {
  Handler handler;
  Logger logger;
  HttpLimits limits;
  int listener = -1;
  int epollFd = -1;
  int wakeFd = -1;
  std::thread reader;
  std::vector<std::thread> workers;

  // The reading thread's: connections by descriptor, oldest first.
  std::list<Connection> reading;
  std::unordered_map<int, std::list<Connection>::iterator> byFd;
  // While the process has no descriptor left and none is being read, the
  // listener is not watched (it would wake the loop at once, again and
  // again) until this moment.
  std::optional<Clock::time_point> listenerPausedUntil;

  // Requests that have fully arrived, for the workers.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<int, HttpRequest>> queue;
  // Changed under the mutex, so a worker cannot miss it between testing its condition and going to
  // sleep.
  bool stopping = false;
  // Apart from stopping because WriteAll polls it in the middle of a write, without the mutex.
  std::atomic<bool> closing{false};
  // Connections open at once: being read, queued or being answered.
  std::atomic<std::size_t> open{0};

  void Log(const HttpRequest& request, const HttpAnswer& answer) const {
    if (logger && !request.method.empty()) logger(request, answer);
  }

  void Close(int fd) {
    ::close(fd);
    --open;
  }

  void Forget(std::list<Connection>::iterator it, bool close) {
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, it->fd, nullptr);
    // With close false the descriptor stays open and counted in open, for the worker that takes it
    // over. The map entry goes before the list entry because it->fd is gone after that, and the
    // caller's iterator with it.
    if (close) Close(it->fd);
    byFd.erase(it->fd);
    reading.erase(it);
  }

  // Answers at once and drains what the client still sends.
  void Refuse(Connection& connection, int status, const std::string& error) {
    const HttpAnswer refusal = Refusal(status, error);
    const std::string text = AnswerText(refusal);
    (void)!::send(connection.fd, text.data(), text.size(), MSG_NOSIGNAL);
    ::shutdown(connection.fd, SHUT_WR);
    Log(connection.request, refusal);
    connection.draining = true;
    connection.data.clear();
    connection.drainUntil = std::min(Clock::now() + std::chrono::seconds(1), connection.started + limits.requestTime);
  }

  // What the bytes read so far make of the request.
  Step Parse(Connection& c) {
    // Runs after each piece that arrives. The head is parsed once, since bodyStart is set from
    // then on.
    if (c.bodyStart == std::string::npos) {
      const std::size_t end = c.data.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (c.data.size() > limits.maxHeaderBytes) {
          Refuse(c, 431, "the request's headers are larger than " + std::to_string(limits.maxHeaderBytes) + " bytes");
          return Step::Refused;
        }
        return Step::More;
      }
      // The end can arrive in the same read that passes the limit, so the size is tested here as
      // well as above.
      if (end > limits.maxHeaderBytes) {
        Refuse(c, 431, "the request's headers are larger than " + std::to_string(limits.maxHeaderBytes) + " bytes");
        return Step::Refused;
      }
      // Skips the four bytes of the blank line: a head of 100 bytes puts the body at 104. Setting
      // it also moves the connection from headerTime to requestTime in Sweep.
      c.bodyStart = end + 4;
      if (const Step step = ParseHead(c, std::string_view(c.data).substr(0, end)); step != Step::More) return step;
    }
    // A refusal empties data but leaves bodyStart set, so the return above must come first or this
    // unsigned difference would wrap.
    if (c.data.size() - c.bodyStart < c.contentLength) return Step::More;
    // Bytes past the Content-Length are dropped, as the connection carries a single request.
    c.request.body = c.data.substr(c.bodyStart, c.contentLength);
    return Step::Complete;
  }

  // The views here point into c.data, which Refuse clears, so each refusal must return at once
  // without using them again.
  Step ParseHead(Connection& c, std::string_view head) {
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t first = line.find(' ');
    // The line must have exactly two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, leaving the
    // method, the target and the version.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
      Refuse(c, 400, "the request line is not HTTP");
      return Step::Refused;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; }) ||
        version.substr(0, 5) != "HTTP/") {
      Refuse(c, 400, "the request line is not HTTP");
      return Step::Refused;
    }
    // Method and path are stored before the remaining checks so that a refusal below is logged
    // with them; a path that cannot be decoded is kept as sent for that purpose.
    c.request.method = std::string(method);
    // The query is cut off before decoding, so an escaped question mark stays in the path:
    // "/a%3Fb?x" gives "/a?b".
    const auto path = engine::PercentDecoded(target.substr(0, target.find('?')), false);
    c.request.path = path ? *path : std::string(target.substr(0, target.find('?')));
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
      Refuse(c, 505, "only HTTP/1.0 and HTTP/1.1 are spoken here");
      return Step::Refused;
    }
    if (target.empty() || target.front() != '/' || !path) {
      Refuse(c, 400, "the request's path is not valid");
      return Step::Refused;
    }

    std::size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    bool haveLength = false;
    while (at < head.size()) {
      std::size_t next = head.find("\r\n", at);
      if (next == std::string_view::npos) next = head.size();
      const std::string_view field = head.substr(at, next - at);
      // After the last line this lies past the end of the head, which ends the loop.
      at = next + 2;
      const std::size_t colon = field.find(':');
      // A line starting with a space or tab would be a folded continuation of the one before; it
      // is refused, as is an empty name.
      if (colon == std::string_view::npos || colon == 0 || field.front() == ' ' || field.front() == '\t') {
        Refuse(c, 400, "a header line is not valid");
        return Step::Refused;
      }
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      c.request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
      const std::string_view name = field.substr(0, colon);
      // The end of the body is found by Content-Length alone, so another framing cannot be read.
      if (SameNoCase(name, "Transfer-Encoding")) {
        Refuse(c, 411, "send the body with a Content-Length");
        return Step::Refused;
      }
      if (SameNoCase(name, "Content-Length")) {
        std::size_t length = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The value must be digits only and fit a size_t. A repeated header passes when it agrees:
        // 5 and 5 is accepted, 5 and 6 is refused.
        if (ec != std::errc() || ptr != value.data() + value.size() || value.empty() ||
            (haveLength && length != c.contentLength)) {
          Refuse(c, 400, "the Content-Length is not valid");
          return Step::Refused;
        }
        haveLength = true;
        c.contentLength = length;
      }
    }
    // Tested as soon as the head is known, so an oversized body is not gathered first.
    if (c.contentLength > limits.maxBodyBytes) {
      Refuse(c, 413, "the request is larger than " + std::to_string(limits.maxBodyBytes) + " bytes");
      return Step::Refused;
    }
    // Such a client holds its body back until told to go on. This comes after the size check, so a
    // request that is too large gets its refusal instead.
    if (c.contentLength > 0 && SameNoCase(c.request.Header("Expect"), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)!::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
    }
    return Step::More;
  }

  void Accept() {
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors (a low `ulimit -n`): the oldest connection
        // still being read makes room, as at the limit; with none, accepting
        // waits a little.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          if (!reading.empty()) {
            Forget(reading.begin(), true);
            continue;
          }
          WatchListener(false);
          listenerPausedUntil = Clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      // At the limit the oldest connection still being read makes room:
      // a flood of idle connections cannot keep a new one out.
      if (open.load() >= limits.maxConnections && !reading.empty()) Forget(reading.begin(), true);
      if (open.load() >= limits.maxConnections) {
        ::close(fd);
        continue;
      }
      ++open;
      Connection connection;
      connection.fd = fd;
      connection.started = Clock::now();
      reading.push_back(std::move(connection));
      byFd[fd] = std::prev(reading.end());
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
    }
  }

  // Reads until the socket is empty. Forget destroys the connection behind c, so each call to it
  // is followed by leaving the function.
  void Read(std::list<Connection>::iterator it) {
    Connection& c = *it;
    char buffer[16384];
    while (true) {
      const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
      // The client closed its side before the request was complete, since a complete one is handed
      // over in the same pass that reads its last byte.
      if (got == 0) return Forget(it, true);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        return Forget(it, true);
      }
      if (c.draining) continue;
      c.data.append(buffer, static_cast<std::size_t>(got));
      const Step step = Parse(c);
      if (step == Step::Complete) {
        // Descriptor and request are taken out before Forget destroys the connection that holds
        // them.
        const int fd = c.fd;
        HttpRequest request = std::move(c.request);
        Forget(it, false);
        {
          std::lock_guard lock(mutex);
          queue.emplace_back(fd, std::move(request));
        }
        ready.notify_one();
        return;
      }
    }
  }

  // Connections past their time: a late request is told so, a drained one closed.
  void Sweep() {
    const auto now = Clock::now();
    for (auto it = reading.begin(); it != reading.end();) {
      // Taken beforehand because Forget erases the current element.
      auto next = std::next(it);
      Connection& c = *it;
      if (c.draining) {
        if (now >= c.drainUntil) Forget(it, true);
      } else if (now - c.started >= (c.bodyStart == std::string::npos ? limits.headerTime : limits.requestTime)) {
        // A client that sent nothing is closed without an answer. A refused one stays in the list
        // as draining, and a later sweep closes it.
        if (c.data.empty()) {
          Forget(it, true);
        } else {
          Refuse(c, 408, "the request did not arrive in time");
        }
      }
      it = next;
    }
  }

  void WatchListener(bool watched) {
    epoll_event event{};
    event.events = watched ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    event.data.fd = listener;
    ::epoll_ctl(epollFd, EPOLL_CTL_MOD, listener, &event);
  }

  void ReadLoop() {
    epoll_event events[64];
    while (true) {
      const int n = ::epoll_wait(epollFd, events, 64, 50);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd) return;
        if (fd == listener) {
          Accept();
        } else if (const auto found = byFd.find(fd); found != byFd.end()) {
          Read(found->second);
        }
      }
      Sweep();
      if (listenerPausedUntil && Clock::now() >= *listenerPausedUntil) {
        listenerPausedUntil.reset();
        WatchListener(true);
      }
    }
  }

  void WorkLoop() {
    while (true) {
      std::pair<int, HttpRequest> job;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      HttpAnswer answer;
      try {
        answer = handler(job.second);
      } catch (const std::exception& error) {
        answer = Refusal(500, error.what());
      }
      WriteAll(job.first, AnswerText(answer), Clock::now() + limits.answerTime, closing);
      Log(job.second, answer);
      Close(job.first);
    }
  }
};

HttpServer::HttpServer(Handler handler, Logger logger, HttpLimits limits) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  state_->logger = std::move(logger);
  state_->limits = limits;
  // With no workers, requests would be queued and not answered.
  state_->limits.workers = std::max(state_->limits.workers, 1u);
}

HttpServer::~HttpServer() {
  Stop();
  if (state_->listener >= 0) ::close(state_->listener);
}

engine::Result<int> HttpServer::Bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    return engine::Failure("cannot listen on " + host + ":" + std::to_string(port) + ": unknown address");
  }
  int fd = -1;
  // A host name may give several addresses; the first that can be bound and listened on is kept.
  // Setting fd back to -1 after a failure lets the loop try the next.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Lets a restarted server bind its port while connections of the earlier run are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    return engine::Failure("cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno));
  }
  // The address is read back from the socket because with port 0 only the system knows the port.
  // The storage type fits both address families.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  state_->listener = fd;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

engine::Status HttpServer::Start() {
  State& s = *state_;
  s.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  s.wakeFd = s.epollFd >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
  if (s.wakeFd < 0) {
    // Out of descriptors: the read loop would spin on no event set, and
    // nothing could wake it to stop.
    const std::string why = std::strerror(errno);
    if (s.epollFd >= 0) ::close(s.epollFd);
    s.epollFd = -1;
    return engine::Failure("cannot serve: cannot make the server's event set: " + why);
  }
  for (const int fd : {s.listener, s.wakeFd}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(s.epollFd, EPOLL_CTL_ADD, fd, &event);
  }
  engine::Result<std::thread> reader = engine::StartThread([&s] { s.ReadLoop(); });
  if (!reader) {
    ::close(s.epollFd);
    ::close(s.wakeFd);
    return engine::Failure("cannot serve: " + reader.Error());
  }
  s.reader = std::move(reader).Value();
  for (unsigned i = 0; i < s.limits.workers; ++i) {
    engine::Result<std::thread> worker = engine::StartThread([&s] { s.WorkLoop(); });
    if (!worker) {
      if (!s.workers.empty()) break;
      Stop();
      return engine::Failure("cannot serve: " + worker.Error());
    }
    s.workers.push_back(std::move(worker).Value());
  }
  return {};
}

void HttpServer::Stop() {
  State& s = *state_;
  // Not joinable means not started or already stopped, so the destructor can call this again.
  if (!s.reader.joinable()) return;
  const std::uint64_t one = 1;
  (void)!::write(s.wakeFd, &one, sizeof one);
  // The reader goes first: once it has ended nothing is added to the queue, and reading can be
  // used from this thread.
  s.reader.join();
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.closing = true;
  s.ready.notify_all();
  for (auto& worker : s.workers) worker.join();
  s.workers.clear();
  while (!s.reading.empty()) s.Forget(s.reading.begin(), true);
  // With all threads joined no lock is needed. These descriptors left the reading list when they
  // were queued and have no other owner, so they are closed here.
  for (auto& [fd, request] : s.queue) s.Close(fd);
  s.queue.clear();
  ::close(s.epollFd);
  ::close(s.wakeFd);
}

}  // namespace platform::configserver

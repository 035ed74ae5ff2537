#include "engine/Log.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace engine {

const char* LogTypeName(LogType type) {
  switch (type) {
    case LogType::Info: return "info";
    case LogType::Warning: return "warning";
    case LogType::Error: return "error";
    case LogType::Assert: return "assert";
    case LogType::Exception: return "exception";
  }
  return "?";
}

namespace Log {
namespace {

// A listener with the number of calls of it in progress. RemoveListener waits
// for those calls (other than the remover's own) so that a listener is never
// called after its subscription has ended.
struct Entry {
  int token = 0;
  Listener listener;
  int inFlight = 0;
  bool removed = false;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::shared_ptr<Entry>> listeners;
  int nextToken = 1;
  bool stderrSink = true;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Entries counted in flight by writes on this thread's stack (nested writes
// included); a removal from this thread does not wait for those.
thread_local std::vector<const Entry*> heldHere;

void Release(const Entry* entry) {
  const auto it = std::find(heldHere.rbegin(), heldHere.rend(), entry);
  if (it != heldHere.rend()) heldHere.erase(std::next(it).base());
}

int AddListener(Listener listener) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto entry = std::make_shared<Entry>();
  entry->token = r.nextToken++;
  entry->listener = std::move(listener);
  r.listeners.push_back(std::move(entry));
  return r.listeners.back()->token;
}

void RemoveListener(int token) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  std::shared_ptr<Entry> entry;
  for (auto& e : r.listeners) {
    if (e->token == token) entry = e;
  }
  if (!entry) return;
  entry->removed = true;
  std::erase(r.listeners, entry);
  const int own = static_cast<int>(std::count(heldHere.begin(), heldHere.end(), entry.get()));
  r.idle.wait(lock, [&] { return entry->inFlight <= own; });
}

}  // namespace

void Init() { registry(); }

Subscription Listen(Listener listener) {
  const int token = AddListener(std::move(listener));
  return Subscription([token] { RemoveListener(token); });
}

void SetStderrSink(bool enabled) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.stderrSink = enabled;
}

void Write(LogType type, std::string_view message, std::string_view stackTrace) {
  auto& r = registry();
  std::vector<std::shared_ptr<Entry>> snapshot;
  bool toStderr;
  {
    std::lock_guard lock(r.mutex);
    toStderr = r.stderrSink;
    snapshot = r.listeners;
    for (auto& entry : snapshot) {
      ++entry->inFlight;
      heldHere.push_back(entry.get());
    }
  }
  if (toStderr) {
    std::fprintf(stderr, "[%s] %.*s\n", LogTypeName(type), static_cast<int>(message.size()), message.data());
  }
  if (snapshot.empty()) return;
  const std::string text(message);
  const std::string trace(stackTrace);
  for (auto& entry : snapshot) {
    bool call;
    {
      std::lock_guard lock(r.mutex);
      call = !entry->removed;
    }
    if (call) {
      try {
        entry->listener(type, text, trace);
      } catch (...) {
        // A listener's failure must not take the writer down.
      }
    }
    {
      std::lock_guard lock(r.mutex);
      --entry->inFlight;
      Release(entry.get());
    }
    r.idle.notify_all();
  }
}

}  // namespace Log
}  // namespace engine

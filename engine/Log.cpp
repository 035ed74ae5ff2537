#include "engine/Log.h"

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

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<int, std::shared_ptr<Listener>>> listeners;
  int nextToken = 1;
  bool stderrSink = true;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

int AddListener(Listener listener) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  int token = r.nextToken++;
  r.listeners.emplace_back(token, std::make_shared<Listener>(std::move(listener)));
  return token;
}

void RemoveListener(int token) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.listeners, [token](const auto& entry) { return entry.first == token; });
}

void SetStderrSink(bool enabled) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.stderrSink = enabled;
}

void Write(LogType type, std::string_view message, std::string_view stackTrace) {
  auto& r = registry();
  std::vector<std::shared_ptr<Listener>> snapshot;
  bool toStderr;
  {
    std::lock_guard lock(r.mutex);
    toStderr = r.stderrSink;
    snapshot.reserve(r.listeners.size());
    for (auto& entry : r.listeners) snapshot.push_back(entry.second);
  }
  if (toStderr) {
    std::fprintf(stderr, "[%s] %.*s\n", LogTypeName(type), static_cast<int>(message.size()), message.data());
  }
  if (snapshot.empty()) return;
  const std::string text(message);
  const std::string trace(stackTrace);
  for (auto& listener : snapshot) (*listener)(type, text, trace);
}

}  // namespace Log
}  // namespace engine

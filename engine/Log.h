#pragma once
// The engine log: five kinds of line, listeners that may be called from any
// thread, a default sink on stderr, and ENGINE_FAIL_IF (log and return the
// neutral value).
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/Subscription.h"

namespace engine {

enum class LogType { Info, Warning, Error, Assert, Exception };

const char* LogTypeName(LogType type);

namespace Log {

using Listener = std::function<void(LogType type, const std::string& message, const std::string& stackTrace)>;

// Listeners run on the thread that wrote the line; they must be thread-safe.
// The handle ends the subscription when it goes (from any thread), waiting
// for calls of the listener in progress on other threads: once it has ended,
// the listener is not called again.
Subscription Listen(Listener listener);
// Makes the log's state now, so that it outlives whatever static state is
// made after this call.
void Init();
// The stderr sink is on by default.
void SetStderrSink(bool enabled);

void Write(LogType type, std::string_view message, std::string_view stackTrace = {});
inline void Info(std::string_view message) { Write(LogType::Info, message); }
inline void Warning(std::string_view message) { Write(LogType::Warning, message); }
inline void Error(std::string_view message) { Write(LogType::Error, message); }
inline void Assert(std::string_view message) { Write(LogType::Assert, message); }
inline void Exception(std::string_view message, std::string_view stackTrace = {}) {
  Write(LogType::Exception, message, stackTrace);
}

// Runs f; an exception it throws is written as an exception line
// ("<where> threw: <what>") instead of unwinding the caller, as the frame loop
// does for every component callback. `where` is text or a callable giving the
// text, called only when f threw. False when f threw.
template <class W, class F>
bool Guard(W&& where, F&& f) {
  const auto describe = [&where]() -> std::string {
    if constexpr (std::is_invocable_v<W&>) {
      return std::string(where());
    } else {
      return std::string(where);
    }
  };
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    Exception(describe() + " threw: " + e.what());
  } catch (...) {
    Exception(describe() + " threw an unknown exception");
  }
  return false;
}

}  // namespace Log
}  // namespace engine

// The check for code whose failures do not reach its caller: when cond
// holds, writes message as a log line of the given kind (Info, Warning,
// Error) and returns the neutral value that follows, or nothing from a
// function without a value.
//   ENGINE_FAIL_IF(!prefab, Error, "lifePrefab is not set");
//   ENGINE_FAIL_IF(name.empty(), Warning, "no name", std::nullopt);
#define ENGINE_FAIL_IF(cond, kind, message, ...) \
  do {                                           \
    if (cond) {                                  \
      ::engine::Log::kind(message);              \
      return __VA_ARGS__;                        \
    }                                            \
  } while (false)

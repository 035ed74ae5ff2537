#pragma once
// A failure that may happen again and again (a full disk under every save, a
// server refusing every batch) written as two log lines: the first occurrence
// as its caller words it, and, when it is over (it works again, or its owner
// ends), one line with the count. Repeats in between are only counted; a
// single failure that lasts until the end has no closing line.
// Thread-safe: any thread may report a failure or a recovery.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/Log.h"

namespace engine {

class RepeatedFailure {
 public:
  // what names the failure in the closing line, which reads "<what>: N times
  // in all, then it worked again" (or "..., until the end").
  explicit RepeatedFailure(std::string what, LogType type = LogType::Error);
  // Writes the closing line of a failure still going on.
  ~RepeatedFailure();
  RepeatedFailure(const RepeatedFailure&) = delete;
  RepeatedFailure& operator=(const RepeatedFailure&) = delete;

  // One more failure: the first of a run of them writes message (called
  // only then when it is a callable giving the text); the others are counted.
  template <class M>
  void Fail(M&& message) {
    if (!Count()) return;
    if constexpr (std::is_invocable_v<M&>) {
      Log::Write(type_, std::string(message()));
    } else {
      Log::Write(type_, message);
    }
  }
  // The operation worked: ends a run of failures with its closing line.
  void Recovered();
  // Ends a run of failures as if its owner ended (a store closes, a client
  // stops), with the closing line "..., until the end".
  void End();
  // Whether a run of failures is going on.
  bool Failing() const;

 private:
  // Counts a failure; true when it starts a run.
  bool Count();
  // Writes the closing line when there were at least atLeast failures.
  void Close(const char* how, std::size_t atLeast);

  std::string what_;
  LogType type_;
  mutable std::mutex mutex_;
  std::size_t failures_ = 0;
};

}  // namespace engine

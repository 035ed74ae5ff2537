#pragma once
// The log lines of one analytics client, each starting with the client's
// name. Information lines can be turned off; warnings and errors (lost
// events, damaged files, failing uploads) are always written. May be used
// from any thread.
#include <atomic>
#include <string>
#include <string_view>

#include "engine/Log.h"

namespace platform::analytics {

class ClientLog {
 public:
  // owner: "ProductAnalytics" gives lines "ProductAnalytics: ...".
  explicit ClientLog(std::string_view owner) : prefix_(std::string(owner) + ": ") {}

  void Info(std::string_view message) const {
    if (info_.load(std::memory_order_relaxed)) engine::Log::Info(prefix_ + std::string(message));
  }
  void Warning(std::string_view message) const { engine::Log::Warning(prefix_ + std::string(message)); }
  void Error(std::string_view message) const { engine::Log::Error(prefix_ + std::string(message)); }
  // message as a line of this client: "ProductAnalytics: message".
  std::string Line(std::string_view message) const { return prefix_ + std::string(message); }
  void SetInfo(bool enabled) { info_.store(enabled, std::memory_order_relaxed); }

 private:
  std::string prefix_;
  std::atomic<bool> info_{true};
};

}  // namespace platform::analytics

/*
 * A listener on the engine log appends each accepted line with its type to one list under a mutex,
 * and the queries take the same mutex, so threads may log while a test reads.
 */
#pragma once
// Keeps the engine log's lines written while it exists, from any thread.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Log.h"

class LogCapture {
 public:
  // Every kind of line, or only one.
  explicit LogCapture(std::optional<engine::LogType> only = std::nullopt)
      : listening_(engine::Log::Listen([this, only](engine::LogType type, const std::string& message, const std::string&) {
          if (only && type != *only) return;
          std::lock_guard lock(mutex_);
          lines_.emplace_back(type, message);
        })) {}
  // Ends the subscription while the mutex and list its callback uses still exist.
  ~LogCapture() { listening_.Reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Copies the texts without their types, so later lines or a Clear leave the result unchanged.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : lines_) out.push_back(entry.second);
    return out;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  // Type and text must match in the same line; an empty part matches any line of that type.
  bool Has(engine::LogType type, const std::string& part) const {
    std::lock_guard lock(mutex_);
    for (const auto& [t, line] : lines_) {
      if (t == type && line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  bool AnyContains(const std::string& part) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : lines_) {
      if (entry.second.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<engine::LogType, std::string>> lines_;
  // Declared last, so the mutex and list are built before the callback can first run.
  engine::Subscription listening_;
};

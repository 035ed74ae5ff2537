#pragma once
// An on-screen console: every engine log message, from any thread, listed in
// a window over the game with filters by kind, collapsing of repeats and a
// clear button. It opens by a key, by shaking the device or at start.
//
// Index: kinds of line (LogType, LogTypeName); one listed line (Log); the
// console (ConsoleOnScreen): its settings, the lifecycle, what it shows and
// its controls, then, private, taking lines over from any thread and drawing
// the window.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/Component.h"
#include "engine/ConcurrentQueue.h"
#include "engine/Subscription.h"

namespace KestruneSDK {

enum class LogType { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };
inline constexpr LogType kAllLogTypes[] = {LogType::Error, LogType::Assert, LogType::Warning, LogType::Log,
                                           LogType::Exception};
// "Error", "Assert", "Warning", "Log" or "Exception".
const char* LogTypeName(LogType type);

struct Log {
  static constexpr int MaxMessageLength = 16382;

  int count = 1;
  std::string message;
  std::string stackTrace;
  LogType type = LogType::Log;

  // Same message, stack trace and kind; the count does not matter.
  bool Equals(const Log& other) const;
  // The message cut to its first MaxMessageLength characters.
  std::string GetTruncatedMessage() const;
};

class ConsoleOnScreen : public engine::Component {
 public:
  // Settings.
  std::string toggleKey = "BackQuote";
  bool openOnStart = true;
  bool shakeToOpen = true;
  // Squared length of the acceleration (in g) above which a shake counts.
  float shakeAcceleration = 3.0f;
  bool restrictLogCount = false;
  int maxLogCount = 1000;
  // The device's acceleration in g; left empty where there is no sensor.
  std::function<glm::vec3()> acceleration;

  static constexpr float margin = 20.0f;
  static constexpr const char* windowTitle = "Console";
  static constexpr const char* clearLabel = "Clear";
  static constexpr const char* clearTooltip = "Clear the contents of the console.";
  static constexpr const char* collapseLabel = "Collapse";
  static constexpr const char* collapseTooltip = "Hide repeated messages.";

  ConsoleOnScreen();
  ~ConsoleOnScreen() override;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void OnGUI() override;

  // State, as the window shows it.
  const std::vector<Log>& logs() const { return logs_; }
  bool isVisible() const { return isVisible_; }
  bool isCollapsed() const { return isCollapsed_; }
  bool logTypeFilter(LogType type) const;
  glm::vec2 scrollPosition() const { return scrollPosition_; }
  // Where the window is: x, y, width, height.
  glm::vec4 windowRect() const { return windowRect_; }
  // The toolbar's controls.
  void Clear() { logs_.clear(); }
  void SetCollapsed(bool collapsed) { isCollapsed_ = collapsed; }
  void SetLogTypeFilter(LogType type, bool shown) { logTypeFilters_[type] = shown; }

  // A row the last GUI pass put on screen: the message, and for a collapsed
  // entry its count as shown in the box.
  struct DrawnRow {
    std::string text;
    std::string countLabel;
    LogType type;
  };
  const std::vector<DrawnRow>& drawnRows() const { return drawnRows_; }

 private:
  static void HandleLogThreaded(engine::ConcurrentQueue<Log>& queue, const std::string& message,
                                const std::string& stackTrace, LogType type);
  void UpdateQueuedLogs();
  void ProcessLogItem(Log log);
  std::optional<Log> GetLastLog() const;
  void TrimExcessLogs();
  bool IsLogVisible(const Log& log) const;
  void DrawWindow();
  void DrawLogList();
  void DrawToolbar();
  void DrawLog(const Log& log);
  void DrawCollapsedLog(const Log& log);
  void DrawExpandedLog(const Log& log);
  static bool IsScrolledToBottom(float scrollY, float scrollMaxY);
  void ScrollToBottom();
  void StopListening();

  bool isCollapsed_ = false;
  bool isVisible_ = false;
  std::vector<Log> logs_;
  // Shared with the log listener, so a call in flight never outlives it.
  std::shared_ptr<engine::ConcurrentQueue<Log>> queuedLogs_;
  glm::vec2 scrollPosition_{0.0f};
  bool windowRectSet_ = false;
  glm::vec4 windowRect_{0.0f};
  std::map<LogType, bool> logTypeFilters_;
  engine::Subscription listening_;
  std::vector<DrawnRow> drawnRows_;
};

}  // namespace KestruneSDK

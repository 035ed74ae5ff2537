/*
 * Moves log lines from the threads that write them to a window drawn with Dear ImGui. The listener
 * set up in OnEnable puts lines in a shared queue and touches nothing else of the component.
 * Update drains that queue into logs_, merging neighbouring repeats, and OnGUI draws logs_ with
 * the filters applied. A line therefore shows up no earlier than the Update after it was written.
 */
#include "sdk/debug/ConsoleOnScreen.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace KestruneSDK {
namespace {

// Maps kind by kind rather than by number, since LogType fixes its own values. Info has no
// namesake here and becomes Log, as does a value outside the enum.
LogType FromEngine(engine::LogType type) {
  switch (type) {
    case engine::LogType::Info: return LogType::Log;
    case engine::LogType::Warning: return LogType::Warning;
    case engine::LogType::Error: return LogType::Error;
    case engine::LogType::Assert: return LogType::Assert;
    case engine::LogType::Exception: return LogType::Exception;
  }
  return LogType::Log;
}

ImVec4 LogTypeColor(LogType type) {
  switch (type) {
    case LogType::Error:
    case LogType::Exception: return {1.0f, 0.25f, 0.25f, 1.0f};
    case LogType::Warning: return {1.0f, 0.92f, 0.016f, 1.0f};
    case LogType::Assert:
    case LogType::Log: return {1.0f, 1.0f, 1.0f, 1.0f};
  }
  return {1.0f, 1.0f, 1.0f, 1.0f};
}

// Refers to the item submitted last, so the call must directly follow its widget. Passing the text
// through "%s" keeps a percent sign in it literal.
void Tooltip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

}  // namespace

// The toolbar uses these names as checkbox labels, from which ImGui makes the ids, so they must
// stay distinct.
const char* LogTypeName(LogType type) {
  switch (type) {
    case LogType::Error: return "Error";
    case LogType::Assert: return "Assert";
    case LogType::Warning: return "Warning";
    case LogType::Log: return "Log";
    case LogType::Exception: return "Exception";
  }
  return "Log";
}

// Compares the full message, so two lines that differ only beyond the cut of GetTruncatedMessage
// remain separate entries.
bool Log::Equals(const Log& other) const {
  return message == other.message && stackTrace == other.stackTrace && type == other.type;
}

std::string Log::GetTruncatedMessage() const {
  // Characters, not bytes: the cut never splits a UTF-8 sequence.
  size_t characters = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    // Bytes of the form 10xxxxxx continue a character and are not counted: a two-byte letter adds
    // one.
    if ((byte & 0xC0) == 0x80) continue;
    // Here i is the first byte of the character after the limit, so a message of exactly
    // MaxMessageLength characters is returned whole.
    if (characters == static_cast<size_t>(MaxMessageLength)) return message.substr(0, i);
    ++characters;
  }
  return message;
}

// The filters must be filled in here, because logTypeFilter treats a kind missing from the map as
// hidden.
ConsoleOnScreen::ConsoleOnScreen() : queuedLogs_(std::make_shared<engine::ConcurrentQueue<Log>>()) {
  for (LogType type : kAllLogTypes) logTypeFilters_[type] = true;
}

ConsoleOnScreen::~ConsoleOnScreen() { StopListening(); }

void ConsoleOnScreen::Awake() {
  if (openOnStart) isVisible_ = true;
}

void ConsoleOnScreen::OnEnable() {
  // Ended first because Listen runs before the assignment replaces the old subscription; otherwise
  // both could be active for a moment and queue a line twice.
  StopListening();
  listening_ = engine::Log::Listen(
      [queue = queuedLogs_](engine::LogType type, const std::string& message, const std::string& stackTrace) {
        HandleLogThreaded(*queue, message, stackTrace, FromEngine(type));
      });
}

void ConsoleOnScreen::OnDisable() { StopListening(); }

void ConsoleOnScreen::StopListening() { listening_.Reset(); }

void ConsoleOnScreen::HandleLogThreaded(engine::ConcurrentQueue<Log>& queue, const std::string& message,
                                        const std::string& stackTrace, LogType type) {
  queue.Enqueue(Log{1, message, stackTrace, type});
}

// Drains the queue even while the window is hidden, so opening it shows what was logged before. An
// empty toggleKey turns the key off.
void ConsoleOnScreen::Update() {
  UpdateQueuedLogs();
  const auto& keys = runtime().input().KeysPressed();
  if (!toggleKey.empty() && std::find(keys.begin(), keys.end(), toggleKey) != keys.end()) isVisible_ = !isVisible_;
  // An empty std::function throws when called, hence the second test.
  if (shakeToOpen && acceleration) {
    const glm::vec3 a = acceleration();
    // A shake only opens; the key closes.
    if (glm::dot(a, a) > shakeAcceleration) isVisible_ = true;
  }
}

void ConsoleOnScreen::UpdateQueuedLogs() {
  Log log;
  while (queuedLogs_->TryDequeue(log)) ProcessLogItem(std::move(log));
}

// Merges a line only with the entry directly before it: A, A, B, A becomes three entries with
// counts 2, 1 and 1. A merge leaves the list's length alone, so it returns before trimming.
void ConsoleOnScreen::ProcessLogItem(Log log) {
  if (auto last = GetLastLog(); last && last->Equals(log)) {
    log.count = last->count + 1;
    logs_.back() = std::move(log);
    return;
  }
  logs_.push_back(std::move(log));
  TrimExcessLogs();
}

std::optional<Log> ConsoleOnScreen::GetLastLog() const {
  if (logs_.empty()) return std::nullopt;
  return logs_.back();
}

// Drops the oldest entries beyond maxLogCount. It runs when an entry is appended, so a lowered
// limit takes effect with the next new entry.
void ConsoleOnScreen::TrimExcessLogs() {
  if (!restrictLogCount) return;
  // Signed, because an unsigned difference would wrap for a list below the limit. With 1003
  // entries and a limit of 1000 the first 3 go; a negative limit counts as 0.
  const long excess = static_cast<long>(logs_.size()) - std::max(0, maxLogCount);
  if (excess >= 1) logs_.erase(logs_.begin(), logs_.begin() + excess);
}

bool ConsoleOnScreen::logTypeFilter(LogType type) const {
  const auto it = logTypeFilters_.find(type);
  return it != logTypeFilters_.end() && it->second;
}

bool ConsoleOnScreen::IsLogVisible(const Log& log) const { return logTypeFilter(log.type); }

void ConsoleOnScreen::OnGUI() {
  // Cleared before the early return, so a hidden window reports no rows.
  drawnRows_.clear();
  if (!isVisible_ || !ImGui::GetCurrentContext()) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (!windowRectSet_) {
    // Fills the display less the margin: 1280 by 720 gives position 20, 20 and size 1240 by 680.
    // The lower bound of 1 keeps the size positive on a tiny display.
    windowRect_ = {margin, margin, std::max(1.0f, display.x - 2 * margin), std::max(1.0f, display.y - 2 * margin)};
    windowRectSet_ = true;
  }
  // The stored rectangle places the window when it appears; after that the
  // user may move and size it, and the rectangle follows.
  ImGui::SetNextWindowPos(ImVec2(windowRect_.x, windowRect_.y), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(windowRect_.z, windowRect_.w), ImGuiCond_Appearing);
  if (ImGui::Begin(windowTitle, nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    DrawWindow();
  }
  // Position and size belong to the current window, so they are read before End. End is called
  // even when Begin returns false, as ImGui requires.
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  windowRect_ = {pos.x, pos.y, size.x, size.y};
  ImGui::End();
}

void ConsoleOnScreen::DrawWindow() {
  // The title bar is the drag area.
  DrawLogList();
  DrawToolbar();
}

void ConsoleOnScreen::DrawLogList() {
  const float toolbarHeight = ImGui::GetFrameHeightWithSpacing();
  // A negative height leaves that much room at the bottom, where the toolbar goes.
  ImGui::BeginChild("log list", ImVec2(0, -toolbarHeight), true, ImGuiWindowFlags_HorizontalScrollbar);
  for (const Log& log : logs_) {
    // Filtering happens at drawing time; hidden entries stay in logs_ and return when their kind
    // is switched on.
    if (IsLogVisible(log)) DrawLog(log);
  }
  scrollPosition_ = {ImGui::GetScrollX(), ImGui::GetScrollY()};
  // ImGui works out the scroll maximum from the previous frame's content, so this asks whether the
  // view was at the end before new rows came. A user who has scrolled up is left in place.
  if (IsScrolledToBottom(scrollPosition_.y, ImGui::GetScrollMaxY())) ScrollToBottom();
  ImGui::EndChild();
}

bool ConsoleOnScreen::IsScrolledToBottom(float scrollY, float scrollMaxY) {
  // Everything fits, or the view ends where the list ends.
  if (scrollMaxY <= 0.0f) return true;
  return std::fabs(scrollMaxY - scrollY) < 1.0f;
}

void ConsoleOnScreen::ScrollToBottom() {
  // The view clamps this to the end of the list. (ImGui rounds scroll
  // offsets through int, so the target stays well inside its range.)
  ImGui::SetScrollY(1073741824.0f);
}

void ConsoleOnScreen::DrawLog(const Log& log) {
  ImGui::PushStyleColor(ImGuiCol_Text, LogTypeColor(log.type));
  if (isCollapsed_) {
    DrawCollapsedLog(log);
  } else {
    DrawExpandedLog(log);
  }
  ImGui::PopStyleColor();
}

void ConsoleOnScreen::DrawCollapsedLog(const Log& log) {
  const std::string text = log.GetTruncatedMessage();
  const std::string count = std::to_string(log.count);
  ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
  // Asked here because SameLine and the button below would make another item the last one.
  const bool visible = ImGui::IsItemVisible();
  // The count sits at the right end of the row, in a box.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float boxWidth = ImGui::CalcTextSize(count.c_str()).x + style.FramePadding.x * 2;
  const float right = ImGui::GetWindowContentRegionMax().x;
  // The box is right-aligned, but in a narrow window it starts no further left than the row
  // itself.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - boxWidth));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  // Without vertical padding the box is as high as a line of text. It is a disabled button, so it
  // does not react to clicks.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, 0));
  ImGui::BeginDisabled();
  ImGui::Button(count.c_str());
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  if (visible) drawnRows_.push_back({text, count, log.type});
}

// Draws the message as many times as it was repeated. The height is measured from the text, so a
// message with line breaks gives the clipper the right step.
void ConsoleOnScreen::DrawExpandedLog(const Log& log) {
  const std::string text = log.GetTruncatedMessage();
  // A long run of repeats is clipped to the rows in view.
  const float rowHeight = ImGui::CalcTextSize(text.c_str(), text.c_str() + text.size()).y + ImGui::GetStyle().ItemSpacing.y;
  ImGuiListClipper clipper;
  clipper.Begin(log.count, rowHeight);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
      // The clipper's range may reach beyond the view, so each row is checked before it is
      // reported.
      if (ImGui::IsItemVisible()) drawnRows_.push_back({text, {}, log.type});
    }
  }
}

void ConsoleOnScreen::DrawToolbar() {
  // The list was drawn before the toolbar, so cleared entries vanish with the next pass. Lines
  // still queued are not affected.
  if (ImGui::Button(clearLabel)) Clear();
  Tooltip(clearTooltip);
  ImGui::SameLine();
  for (LogType type : kAllLogTypes) {
    // Checkbox writes through the pointer, so it gets a copy, and the setter runs only on a click.
    bool shown = logTypeFilter(type);
    if (ImGui::Checkbox(LogTypeName(type), &shown)) SetLogTypeFilter(type, shown);
    ImGui::SameLine(0.0f, margin);
  }
  bool collapsed = isCollapsed_;
  if (ImGui::Checkbox(collapseLabel, &collapsed)) SetCollapsed(collapsed);
  Tooltip(collapseTooltip);
}

}  // namespace KestruneSDK

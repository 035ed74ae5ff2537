/*
 * Turns game signals, logged analytics and engine trace events into lines of one trace file, all
 * through Write. The constructor opens the file and subscribes to the two process-wide sources;
 * Attach adds the signals of a controller. The first failed write ends the trace for good: Failed
 * closes the file and trims it, and later events only reach failures_. Finish has to come last,
 * because buffered lines may fail only then.
 */
#include "app/TraceWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "game/Analytics.h"

namespace {
std::string CannotWrite(const std::string& path) { return "cannot write the trace file '" + path + "'"; }

// Cuts a regular file back to the end of its last whole line, so that a
// write that failed part-way leaves no half line for a reader to trip on.
void CutAfterLastLine(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    off_t end = info.st_size;
    char block[4096];
    // Searches backwards in blocks of up to 4096 bytes. In a 10000-byte file whose last newline is
    // at offset 9000, the first block starts at 5904, i stops at 3097 and end becomes 9001, just
    // after the newline. With no newline at all, end reaches 0 and the file is emptied.
    while (end > 0) {
      const off_t from = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
      const ssize_t got = ::pread(fd, block, static_cast<std::size_t>(end - from), from);
      if (got <= 0) break;
      off_t i = got;
      while (i > 0 && block[i - 1] != '\n') --i;
      if (i > 0) {
        end = from + i;
        break;
      }
      end = from;
    }
    if (end < info.st_size) {
      // Should this fail too, the half line stays: the log says the trace failed.
      [[maybe_unused]] const int cut = ::ftruncate(fd, end);
    }
  }
  ::close(fd);
}
}  // namespace

engine::Status TraceWriter::CheckWritable(const std::string& path) {
  if (path.empty()) return {};
  // Append mode leaves an existing trace's contents alone; only the constructor truncates.
  std::ofstream probe(path, std::ios::out | std::ios::app);
  if (!probe) return engine::Failure(CannotWrite(path));
  return {};
}

TraceWriter::TraceWriter(engine::Runtime& runtime, const std::string& path) : GameObserver(runtime), path_(path) {
  if (path.empty()) return;
  out_.open(path, std::ios::out | std::ios::trunc);
  if (!out_) {
    ok_ = false;
    error_ = CannotWrite(path);
    return;
  }
  enabled_ = true;
  analytics_ = Analytics::Logged().Subscribe(
      [this](const std::string& event, const nlohmann::ordered_json& props, const nlohmann::ordered_json& userProps) {
        // Properties stay nested under their own keys, so none can replace the line's t or ev.
        Write("analytics", {{"event", event}, {"props", props}, {"user_props", userProps}});
      });
  sdk_ = engine::Trace::Listen(
      [this](const std::string& event, const nlohmann::ordered_json& fields) { Write(event, fields); });
}

void TraceWriter::Write(const std::string& event, nlohmann::ordered_json fields) {
  if (!enabled_) {
    // Events after a failed write go to failures_; with an empty path they are dropped silently.
    if (failures_.Failing()) failures_.Fail(error_);
    return;
  }
  nlohmann::ordered_json line;
  // Rounded to milliseconds: 1.23456 is written as 1.235.
  line["t"] = std::round(runtime_.time().time * 1000.0) / 1000.0;
  line["ev"] = event;
  // Fields follow t and ev in their own order; one named t or ev would overwrite that value.
  for (auto& [key, value] : fields.items()) line[key] = value;
  // Texts from outside (a consent answer, a referrer) may not be UTF-8; such
  // bytes are written as U+FFFD rather than stopping the caller.
  out_ << engine::ToJsonText(line) << '\n';
  // The stream buffers, so a failure seen here may belong to an earlier event's line.
  if (!out_) Failed();
}

void TraceWriter::Failed() {
  enabled_ = false;
  ok_ = false;
  // Closed before the cut, so that no buffered bytes can land behind the new end.
  out_.close();
  CutAfterLastLine(path_);
  error_ = "writing the trace failed (disk full?); the trace stops here";
  failures_.Fail(error_);
}

bool TraceWriter::Finish() {
  if (enabled_) {
    // The end of a run is when a buffered trace reaches the file.
    out_.flush();
    // Closing can fail too, so the stream is tested again afterwards.
    if (out_) out_.close();
    if (!out_) Failed();
    enabled_ = false;
  }
  failures_.End();
  return ok_;
}

void TraceWriter::SceneLoaded(int index) { Write("scene", {{"index", index}}); }

void TraceWriter::Attach(GameController& controller) {
  // With no open trace nothing is subscribed.
  if (!enabled_) return;
  auto& s = controller.signals;
  Hold(s.Tapped.Subscribe([this] { Write("tap"); }));
  Hold(s.RunStarted.Subscribe([this](bool first) { Write("run_start", {{"first_session", first}}); }));
  Hold(s.FigureSpawned.Subscribe(
      [this](int lane, int shape, int color) { Write("spawn", {{"lane", lane}, {"shape", shape}, {"color", color}}); }));
  Hold(s.FigureJudged.Subscribe(
      [this](int lane, int shape, int color, bool match) {
        Write("arrive", {{"lane", lane}, {"shape", shape}, {"color", color}, {"match", match}});
      }));
  Hold(s.BannerShown.Subscribe(
      [this](const std::string& text, float delay) { Write("banner", {{"text", text}, {"delay", delay}}); }));
  Hold(s.LevelCompleted.Subscribe([this](int level) { Write("level", {{"level", level}}); }));
  Hold(s.RunEnded.Subscribe([this](int level, float progress) {
    // Progress keeps three decimals: 0.45678 becomes 0.457.
    Write("game_over", {{"level", level}, {"progress", std::round(progress * 1000.0) / 1000.0}});
  }));
  Hold(s.StartScreenShown.Subscribe([this] { Write("start_screen"); }));
  HoldInterstitialOffers(controller, [this](bool shown) { Write("interstitial", {{"shown", shown}}); });
  Hold(controller.LifeChangedEvent.Subscribe([this](int lives) { Write("lives", {{"lives", lives}}); }));
}

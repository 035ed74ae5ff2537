/*
 * Measures time since a named event by storing its start in the key-value store and subtracting it
 * from local time on reading. Writing packs the UTC tick count and a marker into one integer;
 * reading unpacks it and adds the local offset. The public getters share one elapsed-tick
 * calculation and differ only in how they cut it into units.
 */
#include "game/MyTimer.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "engine/Log.h"
#include "engine/Services.h"

namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, MyTimer::TicksPerSecond>>;
using TimePoint = engine::WallClock::TimePoint;

// The moment of a tick count, held to what the system clock can represent.
TimePoint MomentOfTicks(std::int64_t ticks) {
  // A clock counting 64-bit nanoseconds reaches only about 292 years either side of 1970, so a
  // start in year 9999 would overflow without this. The margin of one tick covers rounding in the
  // casts.
  constexpr std::int64_t lo = std::chrono::duration_cast<Ticks>(TimePoint::duration::min()).count() + 1;
  constexpr std::int64_t hi = std::chrono::duration_cast<Ticks>(TimePoint::duration::max()).count() - 1;
  const std::int64_t sinceEpoch = std::clamp(ticks - MyTimer::UnixEpochTicks, lo, hi);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(Ticks(sinceEpoch)));
}

std::int64_t OffsetTicks(const engine::WallClock& clock, TimePoint at) {
  return clock.LocalOffsetSeconds(at) * MyTimer::TicksPerSecond;
}

void MissingOnRead(const std::string& key) { engine::Log::Info("Timer with key" + key + " not found!"); }

// Ticks from the timer's start to local now; none (after a log line) when the
// timer is missing or its value cannot be read.
std::optional<std::int64_t> Elapsed(const std::string& key) {
  auto& prefs = engine::Prefs();
  if (!prefs.HasKey(key)) {
    MissingOnRead(key);
    return std::nullopt;
  }
  const std::string text = prefs.GetString(key);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  const auto& clock = engine::Wall();
  std::optional<std::int64_t> start;
  // from_chars stops at the first character it cannot use, so the end check is what rejects a text
  // such as "12abc".
  if (!text.empty() && ec == std::errc() && ptr == end) start = MyTimer::LocalTicksFromDateForm(value, clock);
  ENGINE_FAIL_IF(!start, Info, "Timer with key " + key + " holds no valid start!", std::nullopt);
  // Each side uses the offset in force at its own moment, so an offset change in between shows in
  // the result. It is negative when the clock now reads earlier than the start.
  return MyTimer::LocalNowTicks(clock) - *start;
}

int ToIntClamped(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

void Store(const std::string& key) {
  const auto& clock = engine::Wall();
  engine::Prefs().SetString(key, std::to_string(MyTimer::ToDateForm(clock.UtcNow())));
}

}  // namespace

std::int64_t MyTimer::UtcTicks(TimePoint moment) {
  // Rounds down on both sides of 1970: one nanosecond before it is tick -1, not 0.
  return std::chrono::floor<Ticks>(moment.time_since_epoch()).count() + UnixEpochTicks;
}

std::int64_t MyTimer::ToDateForm(TimePoint moment) {
  std::int64_t ticks = UtcTicks(moment);
  if (ticks < 0) ticks += TicksCeiling;
  // The marker is the sign bit, so the stored decimal text is negative.
  return (ticks & TicksMask) | LocalMarker;
}

std::optional<std::int64_t> MyTimer::LocalTicksFromDateForm(std::int64_t value, const engine::WallClock& clock) {
  std::int64_t ticks = value & TicksMask;
  if ((value & LocalMarker) == 0) {
    // Already a plain tick count.
    if (ticks > MaxTicks) return std::nullopt;
    return ticks;
  }
  // Negative counts sit at the top of the range.
  if (ticks > TicksCeiling - TicksPerDay) ticks -= TicksCeiling;
  ticks += OffsetTicks(clock, MomentOfTicks(ticks));
  // Times just before year 1 wrap round to the same time of day.
  if (ticks < 0) ticks += TicksPerDay;
  if (ticks < 0 || ticks > MaxTicks) return std::nullopt;
  return ticks;
}

std::int64_t MyTimer::LocalNowTicks(const engine::WallClock& clock) {
  const TimePoint now = clock.UtcNow();
  return UtcTicks(now) + OffsetTicks(clock, now);
}

bool MyTimer::HasCustomeTimer(const std::string& key) { return engine::Prefs().HasKey(key); }

void MyTimer::StartCustomeTimer(const std::string& key) {
  ENGINE_FAIL_IF(engine::Prefs().HasKey(key), Info, "Timer with key " + key + " already exist!");
  Store(key);
}

void MyTimer::HardStartCustomeTimer(const std::string& key) { Store(key); }

int MyTimer::GetCustomeTimeInSeconds(const std::string& key) {
  const auto elapsed = Elapsed(key);
  // Clamped because an int holds only about 68 years of seconds.
  return elapsed ? ToIntClamped(*elapsed / TicksPerSecond) : 0;
}

int MyTimer::GetCustomeTimeInDays(const std::string& key) {
  const auto elapsed = Elapsed(key);
  return elapsed ? ToIntClamped(*elapsed / TicksPerDay) : 0;
}

std::string MyTimer::GetCustomeTimeString(const std::string& key) {
  const auto elapsed = Elapsed(key);
  if (!elapsed) return {};
  // Parts keep the sign of the difference, as a time span's parts do.
  const std::int64_t seconds = *elapsed / TicksPerSecond;
  // For 90061 seconds the parts are 1, 1 and 1: 25 hours lose a whole day, and the result is
  // "1:1:1" without padding.
  const std::int64_t hours = (seconds / 3600) % 24;
  const std::int64_t minutes = (seconds / 60) % 60;
  return std::to_string(hours) + ":" + std::to_string(minutes) + ":" + std::to_string(seconds % 60);
}

void MyTimer::StopCustomeTimer(const std::string& key) {
  auto& prefs = engine::Prefs();
  ENGINE_FAIL_IF(!prefs.HasKey(key), Info, "Timer with key " + key + " not found!");
  prefs.DeleteKey(key);
}

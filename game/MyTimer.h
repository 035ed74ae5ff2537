#pragma once
// Named timers kept in the key-value store, so the time since an event
// survives restarts: a timer is its stored start moment, and reading it is
// the difference between local "now" and that moment.
//
// The start is stored as the decimal text of the 64-bit date form: the UTC
// tick count (100 ns since 0001-01-01 00:00:00) in bits 0 to 61, plus 2^62
// when negative, with bit 63 set to mark a local time. Other builds read and
// write the same text, so the form must not change.
//
// A stored value that is not a 64-bit decimal integer, or names a moment
// outside years 1 to 9999, reads like a missing timer and says so in the log.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/Clock.h"

class MyTimer {
 public:
  MyTimer() = delete;

  static bool HasCustomeTimer(const std::string& key);
  // Starts the timer unless it exists.
  static void StartCustomeTimer(const std::string& key);
  // Starts the timer, replacing an existing start.
  static void HardStartCustomeTimer(const std::string& key);
  // Whole seconds (cut towards zero, held to the int range) since the start; 0 when missing.
  static int GetCustomeTimeInSeconds(const std::string& key);
  // Whole days since the start; 0 when missing.
  static int GetCustomeTimeInDays(const std::string& key);
  // "h:m:s" of the time since the start, whole days dropped; empty when missing.
  static std::string GetCustomeTimeString(const std::string& key);
  static void StopCustomeTimer(const std::string& key);

  // The date form.
  static constexpr std::int64_t TicksPerSecond = 10'000'000;
  static constexpr std::int64_t TicksPerDay = 86'400 * TicksPerSecond;
  // 9999-12-31 23:59:59.9999999.
  static constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999;
  // 1970-01-01 00:00:00.
  static constexpr std::int64_t UnixEpochTicks = 621'355'968'000'000'000;
  static constexpr std::int64_t LocalMarker = INT64_MIN;  // bit 63
  static constexpr std::int64_t TicksCeiling = std::int64_t{1} << 62;
  static constexpr std::int64_t TicksMask = TicksCeiling - 1;

  // Ticks since 0001-01-01 of a moment of the system clock.
  static std::int64_t UtcTicks(engine::WallClock::TimePoint moment);
  // The date form of a moment, marked as local time.
  static std::int64_t ToDateForm(engine::WallClock::TimePoint moment);
  // The local date and time (ticks since 0001-01-01) that a stored value names,
  // converted with the clock's local offset in force at that moment; none
  // when it lies outside years 1 to 9999.
  static std::optional<std::int64_t> LocalTicksFromDateForm(std::int64_t value, const engine::WallClock& clock);
  // Local "now" of the clock, in ticks since 0001-01-01.
  static std::int64_t LocalNowTicks(const engine::WallClock& clock);
};

#pragma once
// Formatting of prices and clock times, the once-per-installation new-user
// test, and the accessors of the analytics key objects.
#include <cstdint>
#include <string>

#include "game/Key.h"

class GameHelper {
 public:
  GameHelper() = delete;

  static constexpr float PiOver2 = 1.57079637f;

  // The value shortened with a magnitude letter (T, B, M, K) and two decimals.
  static std::string FormatPrice(std::uint64_t value);
  // Shown with exactly two decimals when willShowDouble is set (with a letter),
  // otherwise with up to two. The decimal separator is the current C++
  // locale's; halves round away from zero on the value's 15 significant digits.
  static std::string FormatPrice(double value, bool willShowDouble);
  // Each number zero-padded to at least two digits, joined by colons.
  static std::string GetTimeStringLikeTimer(int hour, int minutes, int second);
  // True on the first call of the installation.
  static bool IsNewUser();

  static const AnalyticsEventNameKeys& KeyEvent() { return Key::Analytics().Event; }
  static const AnalyticsPropertyNameKeys& KeyPropertyName() { return Key::Analytics().PropertyName; }
  static const AnalyticsPropertyValuesKeys& KeyPropertyValue() { return Key::Analytics().PropertyValue; }
};

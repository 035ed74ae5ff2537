/*
 * Turns prices and times into display text and answers once whether the user is new. Prices are
 * scaled to a magnitude and then rounded as decimal digits, not in binary, so halves behave as
 * they look on paper. The new-user answer lives in the stored preferences.
 */
#include "game/GameHelper.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale>

#include "engine/Services.h"

namespace {

constexpr const char* kNewUserKey = "IsNewUser";
// The single-precision value nearest to 10^12.
constexpr double kTrillion = 999999995904.0;

// The value rounded to two decimals, half away from zero, as the decimal
// digits of value * 100 (at least three of them) and a sign. Rounding works
// on the value's 15 significant digits, so 1.005 counts as a half.
struct Hundredths {
  bool negative = false;
  std::string digits;
};

// Needs a finite value, which FormatNumber ensures, since infinity and NaN have no exponent to
// find. For 1.005 the digits before the cut are 100 and the next is 5, so the result is 101.
Hundredths ToHundredths(double value) {
  Hundredths out;
  out.negative = std::signbit(value);
  // d.dddddddddddddde[+-]x: 15 significant digits.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  const std::string text(buf, res.ptr);
  const auto e = text.find('e');
  std::string mantissa;
  for (size_t i = 0; i < e; ++i) {
    if (text[i] >= '0' && text[i] <= '9') mantissa += text[i];
  }
  const int exponent = std::atoi(text.c_str() + e + 1);
  // Digits of value * 100 before its decimal point.
  const int whole = exponent + 3;
  std::string digits;
  bool roundUp = false;
  if (whole <= 0) {
    // With no whole digit left, the first digit alone decides: 0.005 rounds to 001, while anything
    // a power of ten smaller gives 000.
    roundUp = whole == 0 && mantissa[0] >= '5';
  } else if (whole >= static_cast<int>(mantissa.size())) {
    digits = mantissa + std::string(whole - mantissa.size(), '0');
  } else {
    digits = mantissa.substr(0, whole);
    roundUp = mantissa[whole] >= '5';
  }
  if (roundUp) {
    int i = static_cast<int>(digits.size()) - 1;
    // Carries through nines. 9.995 goes from 999 to 1000, which needs the extra digit inserted
    // below.
    for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits.insert(digits.begin(), '1');
    }
  }
  const auto first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? std::string() : digits.substr(first);
  // Padding to three digits lets FormatNumber cut off two decimals and still have a whole part.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  out.digits = digits;
  return out;
}

// "0.00" (fixed) or "0.##" of the value.
std::string FormatNumber(double value, bool fixedTwo) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  const Hundredths h = ToHundredths(value);
  const std::string whole = h.digits.substr(0, h.digits.size() - 2);
  std::string fraction = h.digits.substr(h.digits.size() - 2);
  if (!fixedTwo) {
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  // A value that rounds to zero shows no sign.
  const bool zero = h.digits.find_first_not_of('0') == std::string::npos;
  std::string out = h.negative && !zero ? "-" : "";
  out += whole;
  if (!fraction.empty()) {
    // The decimal mark follows the global C++ locale; whole digits are not grouped.
    out += std::use_facet<std::numpunct<char>>(std::locale()).decimal_point();
    out += fraction;
  }
  return out;
}

std::string TwoDigits(int value) {
  // Widened first, so that even the lowest int has a positive counterpart. -5 becomes -05, and 100
  // keeps its three digits.
  const long long v = value;
  const std::string digits = std::to_string(std::llabs(v));
  std::string out;
  if (v < 0) out.push_back('-');
  if (digits.size() < 2) out.push_back('0');
  out.append(digits);
  return out;
}

}  // namespace

std::string GameHelper::FormatPrice(std::uint64_t value) { return FormatPrice(static_cast<double>(value), true); }

std::string GameHelper::FormatPrice(double value, bool willShowDouble) {
  struct Magnitude {
    double divisor;
    const char* letter;
  };
  static constexpr Magnitude kMagnitudes[] = {{kTrillion, "T"}, {1e9, "B"}, {1e6, "M"}, {1e3, "K"}};
  for (const auto& m : kMagnitudes) {
    if (value >= m.divisor) return FormatNumber(value / m.divisor, willShowDouble) + m.letter;
  }
  return FormatNumber(value, false);
}

std::string GameHelper::GetTimeStringLikeTimer(int hour, int minutes, int second) {
  return TwoDigits(hour) + ":" + TwoDigits(minutes) + ":" + TwoDigits(second);
}

// Asking uses up the answer: the first call stores the mark and returns true, later ones return
// false. Callers that need it twice must keep the result.
bool GameHelper::IsNewUser() {
  auto& prefs = engine::Prefs();
  if (prefs.GetInt(kNewUserKey, 0) != 0) return false;
  prefs.SetInt(kNewUserKey, 1);
  return true;
}

#pragma once
// Numbers written as text by outside peers (a consent answer's age, the
// configuration server's build version).
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace engine {

// A 32-bit decimal integer, white space around it and one sign in front
// allowed ("+25", " 25 ", "-3"); none for anything else.
inline std::optional<std::int32_t> ParseInt32(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace engine

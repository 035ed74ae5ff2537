/*
 * Text helpers without state: both public trims share one routine and differ only in the
 * characters they drop.
 */
#include "sdk/config/ConfigText.h"

#include <algorithm>
#include <cctype>

namespace IDCheckerInternalKestrune {
namespace {

std::string Trim(std::string_view text, std::string_view drop) {
  const size_t first = text.find_first_not_of(drop);
  // Text made up only of dropped characters, or empty, ends here, before npos could enter the
  // length arithmetic.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(drop);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string ValueText(const Json& value) {
  // Strings are returned before the JSON conversion, which would put quotes around them.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return engine::ToJsonText(value);
}

std::string TrimSpaces(std::string_view text) { return Trim(text, " "); }

std::string TrimWhiteSpace(std::string_view text) { return Trim(text, " \t\n\r\f\v"); }

std::string ToLower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF, which bytes above 127 can be as plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace IDCheckerInternalKestrune

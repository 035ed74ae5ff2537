/*
 * Appends JSON to the end of the caller's string, so nested values share one buffer. AppendJson
 * walks objects and arrays recursively and hands keys and strings to AppendJsonString, which
 * escapes only where needed.
 */
#include "platform/analytics/JsonText.h"

#include <algorithm>
#include <charconv>

#include "engine/Json.h"

namespace platform::analytics {
namespace {

using engine::Json;
using engine::ToJsonText;

// Printable ASCII that needs no escape stands for itself in a JSON string.
bool IsPlain(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7f). Empty text
  // passes and becomes "".
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

template <class Integer>
void AppendNumber(std::string& out, Integer value) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room. It writes no terminator, hence the append by range.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  if (!IsPlain(text)) {
    // This text already carries its quotes.
    out += ToJsonText(Json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void AppendJsonInteger(std::string& out, std::int64_t value) { AppendNumber(out, value); }

void AppendJson(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, key);
        out += ':';
        AppendJson(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      AppendJsonString(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
      AppendNumber(out, value.get<std::int64_t>());
      return;
    // Kept apart from signed numbers: read as int64, 18446744073709551615 would come out as -1.
    case Json::value_t::number_unsigned:
      AppendNumber(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    // Floating-point numbers end up here.
    default:
      out += ToJsonText(value);
      return;
  }
}

}  // namespace platform::analytics

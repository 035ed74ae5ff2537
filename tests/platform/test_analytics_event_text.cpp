// Event bodies written straight into text read exactly as the JSON library
// writes the same values, escapes, other scripts, damaged text and floating
// point included.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/Json.h"
#include "platform/analytics/JsonText.h"

namespace {

using engine::Json;
using platform::analytics::AppendJson;
using platform::analytics::AppendJsonInteger;
using platform::analytics::AppendJsonString;
using engine::ToJsonText;

// Each value goes through both writers and the two texts are compared byte for byte. The library's
// own output is the reference, so no expected text is spelled out here.
TEST(EventText, ValuesReadAsTheJsonLibraryWritesThem) {
  // The text with a NUL inside is given its length, 6, or it would end at "nul". "\xe2\x82" is a
  // three-byte character without its last byte.
  const std::string texts[] = {
      "",         "level_done", "with \"quotes\" and \\", "tab\tnew\nline\r", std::string("nul\0in", 6),
      "\x1f\x7f", "héllo ✓ 🎲", "bad \xff\xfe bytes",     "cut \xe2\x82",     "\xc0\x80 overlong"};
  for (const std::string& text : texts) {
    // Text already in out must survive: the writers append and do not replace.
    std::string out = "[";
    AppendJsonString(out, text);
    EXPECT_EQ(out, "[" + ToJsonText(Json(text))) << text;
  }

  // The largest unsigned value does not fit a signed 64-bit integer, and 3.0 has to stay a
  // floating point number in the text.
  const Json values[] = {
      Json::object(),
      Json::array(),
      nullptr,
      true,
      false,
      0,
      -7,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      -2.5e-300,
      1e21,
      3.0,
      Json{{"parameter 1", "7"}, {"parameter 2", "win"}},
      Json{{"$set", {{"playing_days", 2}, {"FullReferrerString", "utm_source=store&x=\"y\""}}}},
      Json{{"nested", {{"list", {1, "two", 3.5, nullptr, Json::object(), Json::array({false})}}}},
           {"bad \xff key", "bad \xfe value"}},
      Json::binary({1, 2, 3}),
  };
  for (const Json& value : values) {
    std::string out;
    AppendJson(out, value);
    EXPECT_EQ(out, ToJsonText(value)) << ToJsonText(value);
  }

  // The integer writer has no Json value to start from, so it is checked on its own, up to the
  // signed maximum.
  for (const std::int64_t number : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1'700'000'000'000},
                                    std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    AppendJsonInteger(out, number);
    EXPECT_EQ(out, ToJsonText(Json(number)));
  }
}

}  // namespace

// What the tree reads as JSON: nesting is bounded, and brackets inside
// strings do not count.
#include <gtest/gtest.h>

#include <string>

#include "engine/Json.h"

namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, ReadsNestingUpToTheBoundAndRefusesDeeper) {
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {Nested(engine::kMaxJsonDepth), true},
      {Nested(engine::kMaxJsonDepth + 1), false},
      {"{\"a\":" + Nested(engine::kMaxJsonDepth - 1) + "}", true},
      {"{\"a\":" + Nested(engine::kMaxJsonDepth) + "}", false},
      // Brackets in strings, escaped quotes among them, are text.
      {"[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", true},
      {Nested(engine::kMaxJsonDepth + 1).substr(0, engine::kMaxJsonDepth + 1), false},
      {"not json", false},
      // The parser stops at a NUL byte: what follows is not read, nor counted.
      {std::string("[1]\0", 4) + std::string(500, '['), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!engine::ParseJson(c.text).is_discarded(), c.read) << c.text.substr(0, 60);
  }
  // A deep value that was read writes out whole.
  EXPECT_EQ(engine::ToJsonText(engine::ParseJson(Nested(engine::kMaxJsonDepth))), Nested(engine::kMaxJsonDepth));
}

}  // namespace

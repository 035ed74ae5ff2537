#include "engine/Json.h"

namespace engine {

bool NestsDeeperThan(std::string_view text, int depth) {
  int open = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // The parser takes a NUL byte for the end of the text.
    if (c == '\0') break;
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++open > depth) return true;
    } else if ((c == ']' || c == '}') && open > 0) {
      --open;
    }
  }
  return false;
}

}  // namespace engine

#pragma once
// The JSON value the tree writes and reads: objects keep their keys in the
// order they were set, so documents, batches and traces come out as written.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {

using Json = nlohmann::ordered_json;

// The text of a value, on one line unless indent is given. Text that is not
// UTF-8 (a file name, a damaged store's value) is written with U+FFFD for
// each bad byte, where dump() alone would throw.
template <class Value>
std::string ToJsonText(const Value& value, int indent = -1) {
  return value.dump(indent, ' ', false, Value::error_handler_t::replace);
}

// Arrays and objects nest at most this deep in what is read: writing a value
// out takes the stack a frame for each level, so a deeper one from outside
// (a batch, a server's answer) would end the process when shown or stored.
inline constexpr int kMaxJsonDepth = 100;

// Whether text opens more than depth arrays and objects inside one another
// (outside strings, before any NUL byte, where the parser stops), whether or
// not it is JSON.
bool NestsDeeperThan(std::string_view text, int depth);

// text as JSON, or a discarded value (is_discarded()) when it is not JSON or
// nests deeper than maxDepth (less than the bound for a value that goes
// into another).
template <class Value = Json>
Value ParseJson(std::string_view text, int maxDepth = kMaxJsonDepth) {
  if (NestsDeeperThan(text, maxDepth)) return Value(Value::value_t::discarded);
  return Value::parse(text, nullptr, false);
}

}  // namespace engine

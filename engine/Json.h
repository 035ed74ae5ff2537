#pragma once
// The JSON value the tree writes and reads: objects keep their keys in the
// order they were set, so documents, batches and traces come out as written.
#include <string>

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

}  // namespace engine

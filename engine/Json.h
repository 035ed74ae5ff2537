#pragma once
// The JSON value the tree writes and reads: objects keep their keys in the
// order they were set, so documents, batches and traces come out as written.
#include <nlohmann/json.hpp>

namespace engine {

using Json = nlohmann::ordered_json;

}  // namespace engine

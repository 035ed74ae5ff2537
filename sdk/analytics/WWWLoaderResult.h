#pragma once
// The outcome of a WWWLoader request: its status and, on success, the body.
#include <cstdint>
#include <string>

namespace Kestrune {

enum class WWWLoaderResultStatus : std::int32_t { Success = 0, Fail = 1 };

struct WWWLoaderResult {
  WWWLoaderResultStatus Status = WWWLoaderResultStatus::Fail;
  // The response body as text on success; empty on failure.
  std::string Result;
};

}  // namespace Kestrune

#pragma once
// Endpoints the analytics client accepts.
#include <string>

namespace platform::analytics {

// An http:// or https:// URL with a host and no blanks or control characters.
bool IsUsableEndpoint(const std::string& url);

}  // namespace platform::analytics

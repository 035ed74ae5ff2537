#pragma once
// A read-only look at the analytics queue of a data directory, for tools.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Result.h"

namespace platform::analytics {

// The queued product-analytics events of dataDir in upload order, each the
// JSON text it will be sent as (without the api key, which is not stored).
// The events of an ended run that never called Init are not listed: the next
// start drops them. Changes nothing on disk.
// A directory without a queue has no events.
engine::Result<std::vector<std::string>> QueuedEventsAsSent(const std::filesystem::path& dataDir);

}  // namespace platform::analytics

/*
 * Reads the stored bodies without a running client and passes each through EventForUpload, the
 * same step the uploader applies, so the listing matches what would be sent. A failed read is
 * returned as it came.
 */
#include "platform/analytics/QueueSnapshot.h"

#include "platform/analytics/BatchFormat.h"
#include "platform/analytics/DeviceId.h"
#include "platform/analytics/EventQueue.h"
#include "platform/analytics/ProductAnalytics.h"

namespace platform::analytics {

engine::Result<std::vector<std::string>> QueuedEventsAsSent(const std::filesystem::path& dataDir) {
  auto stored = EventQueue::ReadStored(ProductAnalytics::kQueueFile, dataDir);
  if (!stored) return stored;
  // A directory without a readable device id still lists its events, with an empty id.
  const std::string deviceId = ReadDeviceId(dataDir).value_or("");
  std::vector<std::string> events;
  events.reserve(stored->size());
  for (const std::string& body : *stored) {
    std::string event = EventForUpload(body, deviceId);
    // A damaged row is dropped by the uploader, so it is not listed.
    if (!event.empty()) events.push_back(std::move(event));
  }
  return events;
}

}  // namespace platform::analytics

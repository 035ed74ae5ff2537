#pragma once
// The wire format of the batch-event API: events as they are sent, the
// request body of a batch, and what an answer means for the batch.
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/WebRequest.h"

namespace platform::analytics {

// A stored event as it is sent: the stored object with "device_id" after
// "event_type". Empty when the stored text is not a JSON object.
std::string EventForUpload(const std::string& stored, const std::string& deviceId);

// The start of the batch-event API's request body {"api_key": ..., "events": [...]}.
std::string ApiKeyBatchHead(const std::string& apiKey);

// A request body that ends in a list of events, grown one event at a time:
// head is the body up to and including the list's '[', closed by "]}".
class BatchBody {
 public:
  explicit BatchBody(std::string head) : text_(std::move(head)) {}
  // Bytes of the body once finished with the events added so far.
  std::size_t Size() const { return text_.size() + 2; }
  // Bytes the finished body would have with one more event of this text.
  std::size_t SizeWith(const std::string& event) const { return Size() + event.size() + (count_ > 0 ? 1 : 0); }
  void Add(const std::string& event);
  std::size_t Count() const { return count_; }
  std::string Finish() const { return text_ + "]}"; }

 private:
  std::string text_;
  std::size_t count_ = 0;
};

// What an answer to a batch upload asks of the client.
struct Verdict {
  enum class Kind {
    Sent,         // 2xx: the batch is stored; remove it
    TooLarge,     // 413: send fewer events at a time
    DropListed,   // 400 naming invalid events: drop those, send the rest again
    DropBatch,    // 400 naming none: the batch can never be accepted
    KeyRefused,   // 400 about the API key: keep everything and retry later
    Throttled,    // 429: wait, then send the same batch again
    Retry,        // network errors, time-outs, 5xx and anything else: back off
  };
  Kind kind = Kind::Retry;
  // For DropListed: positions in the batch, all below its size.
  std::set<std::size_t> invalid;
  // The wait the answer's Retry-After asks for, in whole seconds, at most
  // kLongestRetryAfter; none when absent or invalid. Throttled and Retry
  // answers wait that long instead of their own wait.
  std::optional<std::chrono::seconds> retryAfter;
};

// The longest wait a Retry-After may ask for; longer ones are cut to it.
inline constexpr std::chrono::seconds kLongestRetryAfter = std::chrono::hours(1);

Verdict ClassifyAnswer(const engine::WebResponse& response, std::size_t batchSize);

}  // namespace platform::analytics

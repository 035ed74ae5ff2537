/*
 * Turns stored events into upload text and a server's answer into a verdict on the batch. The
 * result of the request decides first, then the HTTP status; the body is parsed only for a 400,
 * where the error text, the missing field and the listed positions tell a refused key from bad
 * events. Apart from the body being built, no state is kept between calls.
 */
#include "platform/analytics/BatchFormat.h"

#include <algorithm>
#include <cctype>

#include "engine/Json.h"

namespace platform::analytics {
namespace {

using engine::Json;
using engine::ToJsonText;

bool MentionsApiKey(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("api key") != std::string::npos || text.find("api_key") != std::string::npos;
}

// Positions listed in the answer's "events_with_..." tables, each a map from a
// field name to the positions of the events at fault.
std::set<std::size_t> ListedPositions(const Json& answer, std::size_t batchSize) {
  // A set, so an event listed under several fields counts once.
  std::set<std::size_t> positions;
  for (const auto& [key, table] : answer.items()) {
    if (key.rfind("events_with_", 0) != 0 || !table.is_object()) continue;
    for (const auto& [field, list] : table.items()) {
      if (!list.is_array()) continue;
      for (const Json& position : list) {
        // Negative and fractional numbers fail the first test; the range is checked in 64 bits,
        // before the cast to size_t. With a batch of 5, position 4 is kept and 5 is ignored.
        if (position.is_number_unsigned() && position.get<std::uint64_t>() < batchSize) {
          positions.insert(static_cast<std::size_t>(position.get<std::uint64_t>()));
        }
      }
    }
  }
  return positions;
}

// A Retry-After of delay-seconds (1*DIGIT); an HTTP date or anything else is
// none.
std::optional<std::chrono::seconds> RetryAfter(const engine::WebResponse& response) {
  const std::optional<std::string> value = response.Header("Retry-After");
  if (!value || value->empty()) return std::nullopt;
  const long long longest = kLongestRetryAfter.count();
  long long seconds = 0;
  for (const char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    // Cutting at every digit keeps the product from overflowing however long the value is: "99999"
    // goes 9, 99, 999, 3600, 3600.
    seconds = std::min(seconds * 10 + (c - '0'), longest);
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

std::string EventForUpload(const std::string& stored, const std::string& deviceId) {
  const Json event = engine::ParseJson<Json>(stored);
  if (!event.is_object()) return {};
  Json sent = Json::object();
  bool placed = false;
  for (const auto& [key, value] : event.items()) {
    // Without this skip, a stored id that follows event_type would overwrite the one given by the
    // caller.
    if (key == "device_id") continue;
    sent[key] = value;
    if (key == "event_type") {
      sent["device_id"] = deviceId;
      placed = true;
    }
  }
  if (!placed) sent["device_id"] = deviceId;
  return ToJsonText(sent);
}

std::string ApiKeyBatchHead(const std::string& apiKey) {
  return "{\"api_key\":" + ToJsonText(Json(apiKey)) + ",\"events\":[";
}

void BatchBody::Add(const std::string& event) {
  if (count_ > 0) text_ += ',';
  text_ += event;
  ++count_;
}

Verdict ClassifyAnswer(const engine::WebResponse& response, std::size_t batchSize) {
  Verdict verdict;
  verdict.retryAfter = RetryAfter(response);
  if (response.result == engine::WebResult::Success) {
    verdict.kind = Verdict::Kind::Sent;
    return verdict;
  }
  // Failures without an HTTP status to judge keep the default kind, Retry.
  if (response.result != engine::WebResult::HttpError) return verdict;
  switch (response.status) {
    case 413:
      verdict.kind = Verdict::Kind::TooLarge;
      return verdict;
    case 429:
      verdict.kind = Verdict::Kind::Throttled;
      return verdict;
    case 400: {
      const Json answer = engine::ParseJson<Json>(response.body);
      if (answer.is_object()) {
        const auto error = answer.find("error");
        const auto missing = answer.find("missing_field");
        // Tested before the listed positions, because a refused key must not cost any events.
        if ((error != answer.end() && error->is_string() && MentionsApiKey(error->get<std::string>())) ||
            (missing != answer.end() && missing->is_string() && missing->get<std::string>() == "api_key")) {
          verdict.kind = Verdict::Kind::KeyRefused;
          return verdict;
        }
        verdict.invalid = ListedPositions(answer, batchSize);
      }
      // A 400 whose body is no object, or whose positions all lie outside the batch, ends as
      // DropBatch.
      verdict.kind = verdict.invalid.empty() ? Verdict::Kind::DropBatch : Verdict::Kind::DropListed;
      return verdict;
    }
    default:
      return verdict;
  }
}

}  // namespace platform::analytics

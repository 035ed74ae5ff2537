#pragma once
// The two batch formats the collector takes, read from a request body: the
// product-analytics batch API ({"api_key", "events": [...]}) and the maker's
// analytics batches ({"sent_at", "events": [...]}). A batch is taken whole or
// refused whole with the answer the service gives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::collector {

inline constexpr std::size_t kMaxBatchEvents = 2000;
inline constexpr std::size_t kMaxBodyBytes = 1'000'000;
// Shortest device or user id the service takes.
inline constexpr std::size_t kShortestId = 5;

// An answer other than success: its status and JSON body.
struct Refusal {
  int status = 400;
  std::string body;
};

// A product event with the fields the figures are made of; text is the
// event as sent, every field kept.
struct ProductEvent {
  std::string text;
  std::string eventType;
  std::string deviceId;  // empty when only a user id came
  std::string userId;
  std::string insertId;  // empty: none sent
  std::optional<std::int64_t> timeMs;
  std::int64_t sessionId = -1;
  // "revenue", else price times quantity, of a revenue event.
  std::optional<double> revenue;
  // What the figures group the event by: the level of a game over, the
  // product of a revenue event.
  std::string detail;
  std::optional<std::int64_t> playingDays;
};

struct ProductBatch {
  std::string apiKey;
  std::vector<ProductEvent> events;
};

struct MakerEvent {
  std::string text;
  std::string eventId;
  std::string userId;
  std::string name;
  std::optional<std::int64_t> timeMs;
};

// Either the batch or why it is refused (400, 413), as the service answers;
// the api key is read also when its events are refused.
struct ParsedProduct {
  std::optional<Refusal> refusal;
  ProductBatch batch;
};
struct ParsedMaker {
  std::optional<Refusal> refusal;
  std::vector<MakerEvent> events;
};

ParsedProduct ParseProductBatch(std::string_view body);
ParsedMaker ParseMakerBatch(std::string_view body);

// The answers of the product API that do not come from a parse.
Refusal UnknownApiKey();
Refusal TooLarge();

}  // namespace platform::collector

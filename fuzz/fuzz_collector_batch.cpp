// Request bodies of any shape to the collector's batch parsers: a body is
// taken whole, each event with what the service requires, or refused with an
// answer the analytics client reads as documented (a JSON body whose code is
// its status, positions only of the batch's events).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/WebRequest.h"
#include "fuzz/FuzzSupport.h"
#include "platform/analytics/BatchFormat.h"
#include "platform/collector/Batches.h"

namespace {

namespace pc = platform::collector;
using Json = nlohmann::ordered_json;

void CheckRefusal(const pc::Refusal& refusal) {
  FUZZ_CHECK(refusal.status == 400 || refusal.status == 413);
  const Json body = Json::parse(refusal.body, nullptr, false);
  FUZZ_CHECK(body.is_object() && body["code"] == refusal.status);
  engine::WebResponse answer;
  answer.result = engine::WebResult::HttpError;
  answer.status = refusal.status;
  answer.body = refusal.body;
  const auto verdict = platform::analytics::ClassifyAnswer(answer, pc::kMaxBatchEvents);
  FUZZ_CHECK(verdict.kind != platform::analytics::Verdict::Kind::Sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const pc::ParsedProduct product = pc::ParseProductBatch(body);
  if (product.refusal) {
    CheckRefusal(*product.refusal);
    FUZZ_CHECK(product.batch.events.empty());
  } else {
    FUZZ_CHECK(!product.batch.apiKey.empty());
    FUZZ_CHECK(!product.batch.events.empty() && product.batch.events.size() <= pc::kMaxBatchEvents);
    for (const pc::ProductEvent& event : product.batch.events) {
      FUZZ_CHECK(!event.eventType.empty());
      FUZZ_CHECK(event.deviceId.size() >= pc::kShortestId || event.userId.size() >= pc::kShortestId);
      const Json kept = Json::parse(event.text, nullptr, false);
      FUZZ_CHECK(kept.is_object() && kept.value("event_type", "") == event.eventType);
    }
  }
  const pc::ParsedMaker maker = pc::ParseMakerBatch(body);
  if (maker.refusal) {
    CheckRefusal(*maker.refusal);
  } else {
    FUZZ_CHECK(!maker.events.empty() && maker.events.size() <= pc::kMaxBatchEvents);
    for (const pc::MakerEvent& event : maker.events) {
      FUZZ_CHECK(!event.eventId.empty() && !event.name.empty());
      FUZZ_CHECK(Json::parse(event.text, nullptr, false).value("event_id", "") == event.eventId);
    }
  }
  return 0;
}

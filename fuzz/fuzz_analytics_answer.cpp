// Answers of any shape from the analytics server to a batch upload: the
// verdict follows the status as documented, names only events of the batch,
// and the uploader acts on it: with the server taking every later batch, each
// event of the queue is sent once, dropped only where the answer refused it,
// or kept for later.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzSupport.h"
#include "platform/analytics/BatchFormat.h"
#include "platform/analytics/BatchUploader.h"
#include "platform/analytics/EventQueue.h"

namespace {

namespace pa = platform::analytics;
using Json = nlohmann::ordered_json;
using Kind = pa::Verdict::Kind;

void CheckVerdict(const engine::WebResponse& answer, std::size_t batch, const pa::Verdict& verdict) {
  for (const std::size_t position : verdict.invalid) FUZZ_CHECK(position < batch);
  const auto retryAfter = answer.Header("retry-after");
  const bool seconds = retryAfter && !retryAfter->empty() &&
                       retryAfter->find_first_not_of("0123456789") == std::string::npos;
  FUZZ_CHECK(verdict.retryAfter.has_value() == seconds);
  if (verdict.retryAfter) FUZZ_CHECK(*verdict.retryAfter <= pa::kLongestRetryAfter);
  FUZZ_CHECK(verdict.invalid.empty() == (verdict.kind != Kind::DropListed));
  if (answer.result == engine::WebResult::Success) {
    FUZZ_CHECK(verdict.kind == Kind::Sent);
  } else if (answer.result != engine::WebResult::HttpError) {
    FUZZ_CHECK(verdict.kind == Kind::Retry);
  } else if (answer.status == 413) {
    FUZZ_CHECK(verdict.kind == Kind::TooLarge);
  } else if (answer.status == 429) {
    FUZZ_CHECK(verdict.kind == Kind::Throttled);
  } else if (answer.status == 400) {
    FUZZ_CHECK(verdict.kind == Kind::DropListed || verdict.kind == Kind::DropBatch || verdict.kind == Kind::KeyRefused);
    if (!Json::parse(answer.body, nullptr, false).is_object()) FUZZ_CHECK(verdict.kind == Kind::DropBatch);
  } else {
    FUZZ_CHECK(verdict.kind == Kind::Retry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  FuzzedDataProvider in(data, size);
  engine::WebResponse answer;
  answer.result = static_cast<engine::WebResult>(in.ConsumeIntegralInRange(0, 4));
  const long statuses[] = {200, 400, 413, 429, 500, 503, 302, 0};
  answer.status = in.ConsumeBool() ? statuses[in.ConsumeIntegralInRange(0, 7)] : in.ConsumeIntegral<long>();
  const auto events = in.ConsumeIntegralInRange<std::size_t>(1, 12);
  if (in.ConsumeBool()) answer.headers.emplace_back("Retry-After", in.ConsumeRandomLengthString(16));
  answer.body = in.ConsumeRemainingBytesAsString();

  const pa::Verdict verdict = pa::ClassifyAnswer(answer, events);
  CheckVerdict(answer, events, verdict);

  // The same answer to the first batch of a queue, then 200 to every batch.
  pa::EventQueue queue({"unused.db", "Fuzz"});
  for (std::size_t i = 0; i < events; ++i) queue.Push("{\"n\":" + std::to_string(i) + "}");
  std::mutex mutex;
  std::vector<std::vector<int>> batches;
  pa::UploadOptions options;
  options.post = [&](const engine::WebRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    FUZZ_CHECK(body.is_object() && body["events"].is_array());
    std::vector<int> sent;
    for (const Json& event : body["events"]) sent.push_back(event["n"].get<int>());
    std::lock_guard lock(mutex);
    batches.push_back(sent);
    return batches.size() == 1 ? answer : engine::WebResponse{engine::WebResult::Success, 200, "{}", ""};
  };
  const pa::ClientLog log("Fuzz");
  {
    pa::BatchUploader uploader(queue, log, options, 1);
    uploader.Start("http://127.0.0.1:9/batch", "fuzz endpoint", [] {
      return pa::BatchUploader::Envelope{"{\"events\":[", [](const std::string& stored) { return stored; }};
    });
    uploader.Stop();
  }
  FUZZ_CHECK(!batches.empty() && batches[0].size() == events);
  std::multiset<int> taken;
  for (std::size_t b = 1; b < batches.size(); ++b) taken.insert(batches[b].begin(), batches[b].end());
  if (verdict.kind == Kind::Sent) taken.insert(batches[0].begin(), batches[0].end());
  std::set<int> refused;
  if (verdict.kind == Kind::DropBatch) refused.insert(batches[0].begin(), batches[0].end());
  for (const std::size_t position : verdict.invalid) refused.insert(batches[0][position]);
  const std::size_t left = queue.Size();
  for (int n = 0; n < static_cast<int>(events); ++n) {
    // Sent once, refused, or still queued: never two of these.
    FUZZ_CHECK(taken.count(n) + refused.count(n) <= 1);
  }
  FUZZ_CHECK(taken.size() + refused.size() + left == events);
  // A batch of one the endpoint finds too large is kept like a failed one.
  const bool keeps = verdict.kind == Kind::Throttled || verdict.kind == Kind::Retry ||
                     verdict.kind == Kind::KeyRefused || (verdict.kind == Kind::TooLarge && events == 1);
  FUZZ_CHECK(keeps == (left == events));
  return 0;
}

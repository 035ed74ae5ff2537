/*
 * Load starts one coroutine per request on a single shared component, and Loading waits there for
 * the answer, turns it into a WWWLoaderResult and hands that to the callback. On failure, Reason
 * builds the log text and strips the query and its values from the transport's error, which might
 * quote the link.
 */
#include "sdk/analytics/WWWLoader.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/WebRequest.h"

namespace Kestrune {
namespace {

// An empty part is found at position 0 every time and erases nothing, so without the early return
// the loop would never end.
void EraseAll(std::string& text, const std::string& part) {
  if (part.empty()) return;
  for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
}

// The reason of a failed request, without the query or any value of it.
std::string Reason(const engine::WebResponse& response, const std::string& query) {
  std::string text = engine::WebResultName(response.result);
  if (response.status != 0) text += ", status " + std::to_string(response.status);
  std::string error = response.error;
  // The whole query goes first, because removing single values would break it up and it would no
  // longer match.
  EraseAll(error, query);
  // Starts at 1 to skip the leading '?' or '#'. For "?access_key=abc&base=EUR" the passes erase
  // "abc" and then "EUR"; a part without '=' is left alone.
  for (std::size_t start = 1; start < query.size();) {
    const std::size_t end = std::min(query.find_first_of("&#", start), query.size());
    const std::string pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos) EraseAll(error, pair.substr(equals + 1));
    start = end + 1;
  }
  if (!error.empty()) text += ": " + error;
  return text;
}

}  // namespace

engine::Ref<WWWLoader> WWWLoader::instance;

void WWWLoader::Load(const std::string& link, float breakTime, Callback callback, std::size_t maxAnswerBytes) {
  if (!instance) {
    engine::Object& object = engine::Runtime::Current().CreateObject("WWWLoader");
    object.DontDestroyOnLoad();
    instance = object.AddComponent<WWWLoader>();
  }
  instance->StartRoutine(instance->Loading(link, breakTime, std::move(callback), maxAnswerBytes));
}

int WWWLoader::TimeoutSeconds(float breakTime) {
  // The negated test also catches NaN, for which every comparison is false. 0.5 gives 0, 1.9 gives
  // 1.
  if (!(breakTime >= 1.0f)) return 0;
  if (breakTime >= static_cast<float>(INT_MAX)) return INT_MAX;
  return static_cast<int>(breakTime);
}

// The link is taken by value because the coroutine still uses it after Load has returned.
engine::Routine WWWLoader::Loading(std::string link, float breakTime, Callback callback, std::size_t maxAnswerBytes) {
  engine::WebRequest request = engine::WebRequest::Get(link, TimeoutSeconds(breakTime));
  request.maxAnswerBytes = maxAnswerBytes;
  auto operation = engine::Web().Send(std::move(request));
  co_await engine::WaitForWeb(operation);
  const engine::WebResponse& response = operation->Response();
  WWWLoaderResult result;
  if (response.Ok()) {
    result = {WWWLoaderResultStatus::Success, response.body};
  } else {
    // Without a query the search gives npos; clamping it to the length makes substr return an
    // empty text instead of throwing.
    const std::size_t query = std::min(link.find_first_of("?#"), link.size());
    engine::Log::Warning("WWWLoader: GET " + engine::AddressForLog(link) + " failed (" +
                         Reason(response, link.substr(query)) + ")");
  }
  if (callback) callback(result);
}

}  // namespace Kestrune

#pragma once
// One HTTP GET with a time-out, run as a routine of a WWWLoader component on
// a scene object of its own ("WWWLoader", surviving scene loads), made at the
// first load. The callback runs later on the main thread with the outcome.
// A failure is logged with the address without its query, which may carry
// keys. Main thread only.
#include <cstddef>
#include <functional>
#include <string>

#include "engine/Component.h"
#include "engine/Ref.h"
#include "engine/Routine.h"
#include "sdk/analytics/WWWLoaderResult.h"

namespace Kestrune {

class WWWLoader : public engine::Component {
 public:
  using Callback = std::function<void(const WWWLoaderResult&)>;

  // Starts a GET of link with a time-out of breakTime seconds and returns at
  // once; callback (if any) is called once, unless the loader's object is
  // destroyed first. An answer of more than maxAnswerBytes fails. Several
  // loads may run at the same time.
  static void Load(const std::string& link, float breakTime, Callback callback,
                   std::size_t maxAnswerBytes = kMaxAnswerBytes);
  // The bound of an answer unless the caller sets its own.
  static constexpr std::size_t kMaxAnswerBytes = 1 << 20;

  // The whole seconds of time-out that breakTime gives, truncated; a break
  // time below one second, or not a number, sets none.
  static int TimeoutSeconds(float breakTime);

 private:
  engine::Routine Loading(std::string link, float breakTime, Callback callback, std::size_t maxAnswerBytes);

  static engine::Ref<WWWLoader> instance;
};

}  // namespace Kestrune

/*
 * Sorts the times and keeps a cursor into them, so each is requested once, on the first frame that
 * reaches it.
 */
#include "app/RewardedRequests.h"

#include <algorithm>
#include <memory>

#include "engine/Runtime.h"
#include "sdk/ads/TracedRewardedVideo.h"

engine::Subscription ScheduleRewardedRequests(engine::Runtime& runtime, std::vector<double> gameSeconds) {
  if (gameSeconds.empty()) return {};
  std::sort(gameSeconds.begin(), gameSeconds.end());
  auto next = std::make_shared<size_t>(0);
  return runtime.SubscribeFrameService([&runtime, times = std::move(gameSeconds), next] {
    // A loop, because one long frame can pass several times; the tiny margin absorbs rounding in
    // the summed clock.
    while (*next < times.size() && runtime.time().time + 1e-9 >= times[*next]) {
      ++*next;
      Kestrune::ShowTracedRewardedVideo();
    }
  });
}

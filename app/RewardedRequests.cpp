/*
 * Asks for rewarded videos from a frame service that walks a sorted list of moments and sleeps
 * between them.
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
  constexpr double kTolerance = 1e-9;
  return runtime.SubscribeFrameService(
      [&runtime, times = std::move(gameSeconds), next] {
        // A loop, so moments passed within one frame, or given twice, each get their request. The
        // service wakes early by the tolerance that this test allows, so waking finds the request
        // due.
        while (*next < times.size() && runtime.time().time + kTolerance >= times[*next]) {
          ++*next;
          Kestrune::ShowTracedRewardedVideo();
        }
        // Asleep until the next request's moment, and for good after the last.
        return *next < times.size() ? runtime.ServiceDueAtGameTime(times[*next] - kTolerance)
                                    : engine::Runtime::kServiceUntilWoken;
      },
      engine::FrameServiceWake());
}

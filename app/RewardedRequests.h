#pragma once
// --rewarded-at: asks the plugin for a rewarded video at those seconds of
// game time, as a rewarded button in the game would, while the handle lasts.
#include <vector>

#include "engine/Subscription.h"

namespace engine {
class Runtime;
}

engine::Subscription ScheduleRewardedRequests(engine::Runtime& runtime, std::vector<double> gameSeconds);

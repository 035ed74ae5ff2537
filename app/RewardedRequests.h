#pragma once
// --rewarded-at: asks the plugin for a rewarded video at those seconds of
// game time, as a rewarded button in the game would.
#include <vector>

namespace engine {
class Runtime;
}

void ScheduleRewardedRequests(engine::Runtime& runtime, std::vector<double> gameSeconds);

#pragma once
// Callbacks offered to the game; nothing in the SDK takes or raises them.
#include <functional>

namespace Kestrune {

using impressiondataUpdated = std::function<void()>;
using rewardShowed = std::function<void()>;

}  // namespace Kestrune

#include "sdk/analytics/IAnalyticsManager.h"

namespace Kestrune {

// No analytics manager is built in yet; the start-up logs that it has none.
IAnalyticsManager* AddAnalyticsManager(engine::Object&) { return nullptr; }

}  // namespace Kestrune

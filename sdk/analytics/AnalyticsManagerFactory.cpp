/*
 * Creates the concrete manager as a component, so that callers need only IAnalyticsManager.
 */
#include "engine/Object.h"
#include "sdk/analytics/AnalyticsManager.h"

namespace Kestrune {

IAnalyticsManager* AddAnalyticsManager(engine::Object& pluginObject) {
  return &pluginObject.AddComponent<Analytics::AnalyticsManager>();
}

}  // namespace Kestrune

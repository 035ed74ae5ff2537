/*
 * Maps analytics networks to back-ends kept in one function-local static and hands out shared
 * ownership of them.
 */
#include "sdk/analytics/AnalyticsFactory.h"

#include "sdk/analytics/AmplitudeAnalytics.h"
#include "sdk/analytics/DummyAnalytics.h"
#include "sdk/analytics/KestruneAnalytics.h"
#include "sdk/common/MadeOnFirstUse.h"

namespace Kestrune::Analytics {
namespace {

// Empty at start, filled on first request; managers keep what they hold.
auto& slots() {
  static struct {
    MadeOnFirstUse<DummyAnalytics, std::shared_ptr> instanceDummyAnalytics;
    MadeOnFirstUse<AmplitudeAnalytics, std::shared_ptr> instanceAmplitudeAnalytics;
    MadeOnFirstUse<KestruneAnalytics, std::shared_ptr> instanceKestruneAnalytics;
  } made;
  return made;
}

}  // namespace

std::shared_ptr<AbstractAnalytics> AnalyticsFactory::GetWrapperFor(AnalyticsNetwork network) {
  switch (network) {
    case AnalyticsNetwork::Amplitude: return slots().instanceAmplitudeAnalytics.Get();
    case AnalyticsNetwork::Kestrune: return slots().instanceKestruneAnalytics.Get();
    // Several networks can therefore yield the same object, which AnalyticsManager registers only
    // once.
    default: return GetDummy();
  }
}

std::shared_ptr<AbstractAnalytics> AnalyticsFactory::GetDummy() { return slots().instanceDummyAnalytics.Get(); }

// Only the factory's share is dropped. A manager that still holds a back-end goes on using the old
// object, while the next request makes a new one that has to be initialised again.
void AnalyticsFactory::ClearProcessState() { slots() = {}; }

}  // namespace Kestrune::Analytics

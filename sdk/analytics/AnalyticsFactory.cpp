#include "sdk/analytics/AnalyticsFactory.h"

#include "sdk/analytics/AmplitudeAnalytics.h"
#include "sdk/analytics/DummyAnalytics.h"
#include "sdk/analytics/KestruneAnalytics.h"

namespace Kestrune::Analytics {
namespace {

struct Slots {
  std::shared_ptr<AbstractAnalytics> instanceDummyAnalytics;
  std::shared_ptr<AbstractAnalytics> instanceAmplitudeAnalytics;
  std::shared_ptr<AbstractAnalytics> instanceKestruneAnalytics;
};

Slots& slots() {
  static Slots s;
  return s;
}

template <class T>
const std::shared_ptr<AbstractAnalytics>& Made(std::shared_ptr<AbstractAnalytics>& slot) {
  if (!slot) slot = std::make_shared<T>();
  return slot;
}

}  // namespace

std::shared_ptr<AbstractAnalytics> AnalyticsFactory::GetWrapperFor(AnalyticsNetwork network) {
  switch (network) {
    case AnalyticsNetwork::Amplitude: return Made<AmplitudeAnalytics>(slots().instanceAmplitudeAnalytics);
    case AnalyticsNetwork::Kestrune: return Made<KestruneAnalytics>(slots().instanceKestruneAnalytics);
    default: return GetDummy();
  }
}

std::shared_ptr<AbstractAnalytics> AnalyticsFactory::GetDummy() {
  return Made<DummyAnalytics>(slots().instanceDummyAnalytics);
}

void AnalyticsFactory::ClearProcessState() { slots() = Slots{}; }

}  // namespace Kestrune::Analytics

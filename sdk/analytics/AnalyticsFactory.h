#pragma once
// The back-end of each analytics network, one object per back-end for the
// whole process, made on first request: Amplitude and Kestrune have their
// own; every other network shares the one DummyAnalytics. Main thread only.
#include <memory>

#include "sdk/ads/Networks.h"
#include "sdk/analytics/AbstractAnalytics.h"

namespace Kestrune::Analytics {

class AnalyticsFactory {
 public:
  AnalyticsFactory() = delete;

  // Never empty.
  static std::shared_ptr<AbstractAnalytics> GetWrapperFor(AnalyticsNetwork network);
  static std::shared_ptr<AbstractAnalytics> GetDummy();

  // Forgets the back-ends, as in a fresh process; managers keep the ones
  // they hold. For tests and harnesses.
  static void Reset();
};

}  // namespace Kestrune::Analytics

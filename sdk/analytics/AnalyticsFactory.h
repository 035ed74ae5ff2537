#pragma once
// The back-end of each analytics network, one object per back-end for the
// whole process, made on first request: Amplitude and Kestrune have their
// own; every other network shares the one DummyAnalytics. Main thread only.
#include <memory>

#include "sdk/common/Networks.h"
#include "sdk/analytics/AbstractAnalytics.h"

namespace Kestrune {
class SdkProcess;
}

namespace Kestrune::Analytics {

class AnalyticsFactory {
 public:
  AnalyticsFactory() = delete;

  // Never empty.
  static std::shared_ptr<AbstractAnalytics> GetWrapperFor(AnalyticsNetwork network);
  static std::shared_ptr<AbstractAnalytics> GetDummy();

 private:
  // Forgets the back-ends (managers keep the ones they hold); only the SDK's
  // process state calls it.
  friend class Kestrune::SdkProcess;
  static void ClearProcessState();
};

}  // namespace Kestrune::Analytics

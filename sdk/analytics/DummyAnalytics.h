#pragma once
// The back-end of every analytics network without one of its own: it only
// writes information lines. Main thread only.
#include <string>

#include "sdk/analytics/AbstractAnalytics.h"

namespace Kestrune {

class DummyAnalytics : public AbstractAnalytics {
 public:
  AnalyticsNetwork GetType() const override { return AnalyticsNetwork::Dummy; }
  void Init(bool, bool) override { isInited(true); }
  void GetStatus() override {}
  void SetCollectDataAvailable(bool) override {}
  // "Analytics SetUserProperties"
  void SetUserProperties(const Map& dict) override;
  // "Analytics SetCustomerUserID"
  void SetCustomerUserID(const std::string& id) override;
  // "Analytics sendEvent " and the name, then ", " and each text; the
  // properties of a table are not logged.
  void SendEvent(const std::string& name, const EventParameters& parameters) override;
};

}  // namespace Kestrune

#pragma once
// A back-end that also takes revenue: impression-level ad revenue and
// in-app purchases. Main thread only.
#include <string>

#include "sdk/analytics/AbstractAnalytics.h"

namespace Kestrune::Analytics {

class AbstractAnalyticsWithImpressionLevel : public AbstractAnalytics {
 public:
  virtual void TrackRevenue(const std::string& item, double revenue, const std::string& currency,
                            const std::string& title, const std::string& category) = 0;
  virtual void TrackPurchase(const std::string& productId, const std::string& currencyCode, double unitPrice,
                             const std::string& receipt, const std::string& signature) = 0;
};

}  // namespace Kestrune::Analytics

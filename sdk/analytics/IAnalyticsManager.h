#pragma once
// The analytics manager's contract: one entry point that fans analytics out
// to the registered back-ends. Main thread only.
#include <string>

#include "sdk/common/EventForms.h"
#include "sdk/common/EventValues.h"
#include "sdk/common/Networks.h"

namespace engine {
class Object;
}

namespace Kestrune {

class IAnalyticsManager : public EventForms<IAnalyticsManager> {
 public:
  virtual ~IAnalyticsManager() = default;

  virtual void GetStatus() = 0;
  virtual void SetValues(bool allowPersonalized) = 0;
  virtual void SetDelayedValues(bool isNewUser, bool allowPersonalized) = 0;
  virtual void SetOptOut(bool allowCollectData) = 0;
  virtual void SetUserProperties(const Map& dict) = 0;
  virtual void SetCustomerUserID(const std::string& id, AnalyticsNetwork targetNetwork) = 0;

  // Events: the inline forms of EventForms.h all come here.
  virtual void SendAnalyticsEvent(const AnalyticsEvent& event) = 0;
  // An empty text stands for an absent one.
  virtual void ImpressionLevelTrackRevenue(const std::string& item, double revenue, const std::string& currency,
                                           const std::string& title, const std::string& category) = 0;
  virtual void ImpressionLevelTrackPurchase(const std::string& productId, const std::string& currencyCode,
                                            double unitPrice, const std::string& receipt,
                                            const std::string& signature) = 0;
};

// Puts the analytics manager component on the plugin object and returns it.
IAnalyticsManager* AddAnalyticsManager(engine::Object& pluginObject);

}  // namespace Kestrune

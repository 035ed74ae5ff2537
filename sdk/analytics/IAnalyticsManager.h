#pragma once
// The analytics manager's contract: one entry point that fans analytics out
// to the registered back-ends. Main thread only.
#include <optional>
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
  using Text = std::optional<std::string>;
  virtual ~IAnalyticsManager() = default;

  virtual void GetStatus() = 0;
  virtual void SetValues(bool allowPersonalized) = 0;
  virtual void SetDelayedValues(bool isNewUser, bool allowPersonalized) = 0;
  virtual void SetOptOut(bool allowCollectData) = 0;
  virtual void SetUserProperties(const Map& dict) = 0;
  virtual void SetCustomerUserID(const std::string& id, AnalyticsNetwork targetNetwork) = 0;

  // Events: the inline forms of EventForms.h all come here.
  virtual void SendAnalyticsEvent(const AnalyticsEvent& event) = 0;
  // Revenue and purchases; a text may be absent (none), never only empty.
  virtual void ImpressionLevelTrackRevenue(const Text& item, double revenue, const Text& currency, const Text& title,
                                           const Text& category) = 0;
  virtual void ImpressionLevelTrackPurchase(const Text& productId, const Text& currencyCode, double unitPrice,
                                            const Text& receipt, const Text& signature) = 0;
};

// Puts the analytics manager component on the plugin object and returns it.
IAnalyticsManager* AddAnalyticsManager(engine::Object& pluginObject);

}  // namespace Kestrune

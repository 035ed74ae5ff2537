#pragma once
// The analytics manager: the one entry point through which the SDK reports
// analytics. It keeps the back-ends it has registered (each once, in order,
// never removed) and fans every call out to them: SetValues starts the
// networks of the analytics queue, SetDelayedValues those of the delayed
// queue, events go to the registered back-ends of the target network(s).
// Every call it makes on a back-end is traced as
// {"ev":"analytics_call","network","op","args"}. Main thread only.
//
// Index: start-up; properties and identity; events; revenue.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "sdk/analytics/AbstractAnalytics.h"
#include "sdk/analytics/IAnalyticsManager.h"

namespace Kestrune::Analytics {

class AnalyticsManager : public engine::Component, public IAnalyticsManager {
 public:
  // Where back-ends come from; AnalyticsFactory::GetWrapperFor unless given.
  using WrapperSource = std::function<std::shared_ptr<AbstractAnalytics>(AnalyticsNetwork)>;
  AnalyticsManager();
  explicit AnalyticsManager(WrapperSource source);

  // The registered back-ends in registration order.
  const std::vector<std::shared_ptr<AbstractAnalytics>>& analyticsNetworksWrappers() const {
    return analyticsNetworksWrappers_;
  }

  // ---- Start-up
  void GetStatus() override {}
  // For each network of the analytics queue: AppsFlyer moves to the delayed
  // queue; any other back-end is initialised while its flag is false and
  // registered once.
  void SetValues(bool allowPersonalized) override;
  // For each network of the delayed queue: a back-end not yet registered is
  // registered, then initialised unless its flag is set.
  void SetDelayedValues(bool isNewUser, bool allowPersonalized) override;
  // SetCollectDataAvailable on the back-end of every network of the analytics
  // queue, making back-ends that do not exist yet.
  void SetOptOut(bool allowCollectData) override;

  // ---- Properties and identity
  void SetUserProperties(const Map& dict) override;
  void SetCustomerUserID(const std::string& id, AnalyticsNetwork targetNetwork) override;

  // ---- Events: each goes to every registered back-end of the target; a
  // target list sends once per entry, in order. Forced events are delivered
  // alike.
  void SendAnalyticsEvent(const AnalyticsEvent& event) override;

  // ---- Revenue: to every registered back-end that takes revenue, with
  // "Null" for each absent text (an empty one stays empty).
  void ImpressionLevelTrackRevenue(const Text& item, double revenue, const Text& currency, const Text& title,
                                   const Text& category) override;
  void ImpressionLevelTrackPurchase(const Text& productId, const Text& currencyCode, double unitPrice,
                                    const Text& receipt, const Text& signature) override;

 private:
  std::shared_ptr<AbstractAnalytics> WrapperFor(AnalyticsNetwork network);
  void Register(const std::shared_ptr<AbstractAnalytics>& backend);
  bool IsRegistered(const AbstractAnalytics* backend) const;

  std::vector<std::shared_ptr<AbstractAnalytics>> analyticsNetworksWrappers_;
  WrapperSource source_;
};

}  // namespace Kestrune::Analytics

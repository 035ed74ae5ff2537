#pragma once
// The maker's analytics back-end: events go to the maker's native SDK through
// the KestruneAds component of the loaded scenes. Init finds that component
// (the first time one is there) and initialises the native SDK; it never sets
// isInited, so every start-up of the analytics queue initialises it again.
// Without the component events are dropped silently. A failing native call is
// logged (the first of a run of failures) and goes no further. Main thread
// only.
#include <string>

#include "engine/Ref.h"
#include "sdk/ads/KestruneAds.h"
#include "sdk/analytics/AbstractAnalytics.h"

namespace Kestrune {

class KestruneAnalytics : public AbstractAnalytics {
 public:
  AnalyticsNetwork GetType() const override { return AnalyticsNetwork::Kestrune; }
  void Init(bool allowPersonalized, bool isNewUser) override;
  void GetStatus() override {}
  void SetCollectDataAvailable(bool) override {}
  void SetUserProperties(const Map&) override {}
  void SetCustomerUserID(const std::string&) override {}
  // Texts go to the native SDK as they are; a table goes as one second
  // text: "key: value; " for each entry.
  void SendEvent(const std::string& name, const EventParameters& parameters) override;

  // The text a table is sent as: key, ": ", the value's text (empty for
  // null) and "; " per entry, in order.
  static std::string JoinProperties(const Map& properties);

 private:
  // Runs a native call on the held component, if any.
  template <class F>
  void Native(const char* what, F&& call);

  engine::Ref<KestruneAds> _kestruneAdsObject;
  bool failing_ = false;
};

}  // namespace Kestrune

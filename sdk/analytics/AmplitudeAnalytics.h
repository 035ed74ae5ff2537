#pragma once
// The product-analytics back-end, over the product-analytics client. Init
// takes the API key from the token store ("amplitude", replaced by
// "amplitude_platform" when that is set). Every event, revenue and purchase
// sets the user property "playing_days" first (with the event itself, one
// stored row): whole days since the first start, whose time is kept in the
// preferences. Purchases are reported in US dollars after a 30 % store
// share. Main thread only.
#include <initializer_list>
#include <string>

#include "platform/analytics/ProductAnalytics.h"
#include "sdk/analytics/AbstractAnalyticsWithImpressionLevel.h"

namespace Kestrune {

class AmplitudeAnalytics : public Analytics::AbstractAnalyticsWithImpressionLevel {
 public:
  explicit AmplitudeAnalytics(
      platform::analytics::ProductAnalytics& client = platform::analytics::ProductAnalytics::Instance());

  // Whole days since the first start, counted once per back-end: the first
  // start stores the time and counts 0; a clock set back before the first
  // start counts 0 too.
  int daysOfPlaying();

  AnalyticsNetwork GetType() const override { return AnalyticsNetwork::Amplitude; }
  // Logs the error "Amplitude has no api key" when the token store has none.
  void Init(bool allowPersonalized, bool isNewUser) override;
  // The token store's key: "amplitude_platform" when set, else "amplitude";
  // empty when neither is.
  static std::string ApiKey();
  void GetStatus() override {}
  // Opts the client out when data may not be collected.
  void SetCollectDataAvailable(bool isAvailable) override;
  void SetUserProperties(const Map& dict) override;
  void SetCustomerUserID(const std::string&) override {}
  void SendEvent(const std::string& p1) override;
  void SendEvent(const std::string& p1, const Map& properties) override;
  // The parameters go as "parameter 1" = p2, ... "parameter 4" = p5.
  void SendEvent(const std::string& p1, const std::string& p2) override;
  void SendEvent(const std::string& p1, const std::string& p2, const std::string& p3) override;
  void SendEvent(const std::string& p1, const std::string& p2, const std::string& p3, const std::string& p4) override;
  void SendEvent(const std::string& p1, const std::string& p2, const std::string& p3, const std::string& p4,
                 const std::string& p5) override;
  // Revenue of title at the price revenue, as given (no conversion).
  void TrackRevenue(const std::string& item, double revenue, const std::string& currency, const std::string& title,
                    const std::string& category) override;
  // Revenue of productId at 70 % of unitPrice in US dollars; logs
  // "Purchase: <id>, price is USD<amount>".
  void TrackPurchase(const std::string& productId, const std::string& currencyCode, double unitPrice,
                     const std::string& receipt, const std::string& signature) override;

  // The key of the first start's time in the preferences.
  static constexpr const char* kFirstOpenKey = "f34f43gh565hg2g234g43h_open_sent";

 private:
  // The user properties each event sets.
  nlohmann::ordered_json PlayingDays();
  void SendWithParameters(const std::string& p1, std::initializer_list<const std::string*> parameters);

  platform::analytics::ProductAnalytics& client_;
  std::string _amFirstOpenPrefs = kFirstOpenKey;
  int _daysOfPlaying = -1;
};

}  // namespace Kestrune

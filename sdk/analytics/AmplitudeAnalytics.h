#pragma once
// The product-analytics back-end, over the product-analytics client. Init
// takes the API key from the token store ("amplitude", replaced by
// "amplitude_platform" when that is set). Every event, revenue and purchase
// sets the user property "playing_days" first (with the event itself, one
// stored row): whole days since the first start, whose time is kept in the
// preferences. Purchases are reported in US dollars after a 30 % store
// share. Main thread only.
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
  // A table goes as the event's properties; texts as "parameter 1" to
  // "parameter 4".
  void SendEvent(const std::string& name, const EventParameters& parameters) override;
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

  platform::analytics::ProductAnalytics& client_;
  std::string _amFirstOpenPrefs = kFirstOpenKey;
  int _daysOfPlaying = -1;
};

}  // namespace Kestrune

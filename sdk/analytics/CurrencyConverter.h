#pragma once
// Exchange rates for purchase revenue: once at start (a start-up hook, before
// the first scene loads) the previous day's rates are requested from the
// rates service, relative to the euro; ConvertToUSD then turns an amount in
// any listed currency into US dollars. There is no retry: until an answer has
// been parsed, and after a failed request, conversions give 0.
//
// The service is a setting: the asset "CurrencyConverter" holds the
// "rates base address" and the "rates access key" (--rates-endpoint replaces
// the address). The key is never written to a log line. Main thread only.
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sdk/analytics/WWWLoaderResult.h"

namespace Kestrune {

class CurrencyConverter {
 public:
  CurrencyConverter() = delete;

  static constexpr float kBreakTime = 20.0f;
  // A table of every currency is a few KB; far more is not a rates answer.
  static constexpr std::size_t kMaxAnswerBytes = 256 * 1024;

  // Requests the rates of the previous local day; logs
  // "LOADING: CurrencyConverter for date yyyy-MM-dd". Without a base address
  // it logs that and requests nothing.
  static void Init();
  // The callback of the request: keeps the answer's "rates" when it has one.
  static void ParseResult(const WWWLoaderResult& result);
  // price, given in currencyCode (any case; empty for none), in US dollars;
  // 0 when it cannot be converted.
  static double ConvertToUSD(const std::string& currencyCode, double price);

  // Where the rates come from.
  struct Service {
    std::string baseAddress;
    std::string accessKey;
  };
  // The settings asset's service, with the base address of SetBaseAddress
  // when one was set.
  static Service ConfiguredService();
  // For --rates-endpoint; an empty address goes back to the setting.
  static void SetBaseAddress(std::string baseAddress);
  // Offline: no service, whatever the setting (a simulated player's run).
  static void SetOffline(bool offline);
  // The request of a day: base + "/currency/" + day + "/?access_key=" + key + "&base=EUR".
  static std::string RequestAddress(const Service& service, const std::string& day);
  // The day before the wall clock's local date, as yyyy-MM-dd.
  static std::string PreviousDay();

  enum class State { NotRequested, Loading, Loaded, Failed };
  // Where the day's request stands; Loaded once an answer with rates is kept.
  static State RequestState();
  // The rates (currency code to the value of one euro); none until loaded.
  static const std::optional<nlohmann::json>& currencyValues();

 private:
  // No rates, no request, no address override; only the SDK's process state
  // calls it.
  friend class SdkProcess;
  static void ClearProcessState();
};

}  // namespace Kestrune

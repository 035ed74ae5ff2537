/*
 * Translates the back-end contract into calls on the product-analytics client and adds the day
 * count to each event and revenue record. The count is worked out at the first need from a start
 * time in the preferences, then cached in the object. No sending method looks at isInited, so
 * calling Init first is left to the manager.
 */
#include "sdk/analytics/AmplitudeAnalytics.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>

#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/Services.h"
#include "sdk/analytics/CurrencyConverter.h"
#include "sdk/config/KestruneIDChecker.h"

namespace Kestrune {
namespace {

using engine::Json;
using IDChecker::KestruneIDChecker;
using IDChecker::TokenType;

// 2010-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr std::int64_t kEpoch2010 = 1262304000;
// The store's share of a purchase leaves this much, in single precision.
constexpr double kNetShare = static_cast<double>(0.7f);

// Whole seconds from 2010-01-01 UTC to now, truncated toward zero to 32 bits.
std::int32_t SecondsSince2010() {
  // Counted from 2010, the seconds fit a signed 32-bit value until January 2078; counted from 1970
  // they would stop fitting in 2038.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(engine::Wall().UtcNow().time_since_epoch());
  return static_cast<std::int32_t>(now.count() - kEpoch2010);
}

// The shortest decimal text that reads back as the same double.
std::string DecimalText(double value) {
  // The shortest round-trip text of a double takes at most 24 characters, so the buffer suffices.
  // to_chars writes no terminator, hence the string is built from the end pointer.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

AmplitudeAnalytics::AmplitudeAnalytics(platform::analytics::ProductAnalytics& client) : client_(client) {}

int AmplitudeAnalytics::daysOfPlaying() {
  // Negative means not counted yet. Once set, the count stays the same for the object's life, even
  // when the game runs past a day boundary.
  if (_daysOfPlaying >= 0) return _daysOfPlaying;
  auto& prefs = engine::Prefs();
  const std::string stored = prefs.GetString(_amFirstOpenPrefs);
  std::int32_t first = 0;
  const auto parsed = std::from_chars(stored.data(), stored.data() + stored.size(), first);
  const std::int32_t now = SecondsSince2010();
  // The whole text must be one positive 32-bit number. An empty value, "12x" or "0" is treated as
  // a first start and overwritten below.
  if (parsed.ec == std::errc() && parsed.ptr == stored.data() + stored.size() && first > 0) {
    // Full 24-hour periods, not calendar days: 200000 seconds / 86400 is 2.31, which counts as 2.
    const float days = std::floor(static_cast<float>(now - first) / 86400.0f);
    // A clock set back before the first start counts as its day.
    _daysOfPlaying = days > 0 ? static_cast<int>(days) : 0;
  } else {
    prefs.SetString(_amFirstOpenPrefs, std::to_string(now));
    _daysOfPlaying = 0;
  }
  return _daysOfPlaying;
}

Json AmplitudeAnalytics::PlayingDays() { return Json{{"playing_days", daysOfPlaying()}}; }

std::string AmplitudeAnalytics::ApiKey() {
  const std::string platform = KestruneIDChecker::GetTokenByType(TokenType::Amplitude_platform);
  return platform.empty() ? KestruneIDChecker::GetTokenByType(TokenType::Amplitude) : platform;
}

void AmplitudeAnalytics::Init(bool allowPersonalized, bool) {
  const std::string key = ApiKey();
  ENGINE_FAIL_IF(key.empty(), Error, "Amplitude has no api key");
  try {
    client_.Init(key);
    // The client's flag is the reverse of the permission: allowPersonalized false opts out.
    client_.SetOptOut(!allowPersonalized);
    client_.SetLogging(false);
    isInited(true);
  } catch (const std::exception&) {
    // An exception from the client ends here; with the flag false, the manager's next SetValues
    // calls Init again.
    isInited(false);
  }
}

void AmplitudeAnalytics::SetCollectDataAvailable(bool isAvailable) { client_.SetOptOut(!isAvailable); }

void AmplitudeAnalytics::SetUserProperties(const Map& dict) { client_.SetUserProperties(Json(dict)); }

void AmplitudeAnalytics::SendEvent(const std::string& name, const EventParameters& parameters) {
  if (parameters.table) {
    client_.LogEvent(name, Json(*parameters.table), PlayingDays());
    return;
  }
  Json table = Json::object();
  int number = 1;
  // Texts "a" and "b" become {"parameter 1": "a", "parameter 2": "b"}.
  for (const std::string& text : parameters.texts) table["parameter " + std::to_string(number++)] = text;
  client_.LogEvent(name, table, PlayingDays());
}

void AmplitudeAnalytics::TrackRevenue(const std::string&, double revenue, const std::string&,
                                      const std::string& title, const std::string&) {
  client_.LogRevenue(title, 1, revenue, PlayingDays());
}

void AmplitudeAnalytics::TrackPurchase(const std::string& productId, const std::string& currencyCode,
                                       double unitPrice, const std::string&, const std::string&) {
  const Json playingDays = PlayingDays();
  // The share is taken before the conversion. kNetShare is 0.7f widened to double, so a price of
  // 10 gives about 6.9999999 rather than 7; writing 0.7 instead would shift the reported amounts.
  const double net = unitPrice * kNetShare;
  const double usd = CurrencyConverter::ConvertToUSD(currencyCode, net);
  client_.LogRevenue(productId, 1, usd, playingDays);
  engine::Log::Info("Purchase: " + productId + ", price is USD" + DecimalText(usd));
}

}  // namespace Kestrune

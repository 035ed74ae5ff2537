#include "sdk/config/TokenType.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace Kestrune::IDChecker {
namespace {

// In value order.
constexpr std::array<const char*, kTokenTypeCount> kNames = {
    "Amplitude",
    "Kochava_appGUID_UnityEditor",
    "Kochava_appGUID_iOS",
    "Kochava_appGUID_Android",
    "Kochava_appGUID_WindowsPC",
    "Kochava_appGUID_Linux",
    "Kochava_appGUID_WebGL",
    "Kochava_partnerName",
    "AdMob_Banner",
    "AdMob_Interstitial",
    "AdMob_Rewarded",
    "Unity",
    "Kestrune_Token",
    "Adcolony_app_id",
    "Adcolony_interstitial",
    "Adcolony_rewarded",
    "Vungle_app_id",
    "Vungle_interstitial",
    "Vungle_rewarded",
    "Facebook_app_id",
    "Facebook_banner",
    "Facebook_interstitial",
    "Chartboost_app_id",
    "Chartboost_app_secret",
    "App_version",
    "Queue_interstitial",
    "Queue_banner",
    "Queue_rewarded",
    "Tapjoy_app_id",
    "Tapjoy_rewarded_id",
    "Ironsource_appkey",
    "Appnext_interstitial_id",
    "Appnext_rewarded_id",
    "Queue_rewarded_for_fill",
    "Queue_interstitial_for_fill",
    "Queue_banner_for_fill",
    "Queue_native",
    "AdMob_Native",
    "Admob_app_id",
    "Mopub_interstitial",
    "Mopub_rewarded",
    "Tenjin",
    "AppsFlyer_key",
    "AppsFlyer_dev",
    "Amplitude_platform",
};

struct Names {
  std::array<std::string, kTokenTypeCount> enumerator;
  std::array<std::string, kTokenTypeCount> lower;
  Names() {
    for (size_t i = 0; i < kNames.size(); ++i) {
      enumerator[i] = kNames[i];
      lower[i] = enumerator[i];
      std::transform(lower[i].begin(), lower[i].end(), lower[i].begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
  }
};

const Names& names() {
  static const Names n;
  return n;
}

const std::string& Pick(const std::array<std::string, kTokenTypeCount>& list, TokenType type) {
  static const std::string none;
  const auto index = static_cast<std::int32_t>(type);
  return index >= 0 && index < kTokenTypeCount ? list[static_cast<size_t>(index)] : none;
}

}  // namespace

const std::string& TokenTypeName(TokenType type) { return Pick(names().enumerator, type); }
const std::string& TokenName(TokenType type) { return Pick(names().lower, type); }

}  // namespace Kestrune::IDChecker

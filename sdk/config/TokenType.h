#pragma once
// The tokens the configuration document can name. A type's token name is its
// enumerator name in lower case: Kestrune_Token is looked up as
// "kestrune_token".
#include <cstdint>
#include <string>

namespace Kestrune::IDChecker {

// The one table of the tokens: X(enumerator, value), in value order.
#define KESTRUNE_TOKEN_TYPES(X) \
  X(Amplitude, 0)                    \
  X(Kochava_appGUID_UnityEditor, 1)  \
  X(Kochava_appGUID_iOS, 2)          \
  X(Kochava_appGUID_Android, 3)      \
  X(Kochava_appGUID_WindowsPC, 4)    \
  X(Kochava_appGUID_Linux, 5)        \
  X(Kochava_appGUID_WebGL, 6)        \
  X(Kochava_partnerName, 7)          \
  X(AdMob_Banner, 8)                 \
  X(AdMob_Interstitial, 9)           \
  X(AdMob_Rewarded, 10)              \
  X(Unity, 11)                       \
  X(Kestrune_Token, 12)              \
  X(Adcolony_app_id, 13)             \
  X(Adcolony_interstitial, 14)       \
  X(Adcolony_rewarded, 15)           \
  X(Vungle_app_id, 16)               \
  X(Vungle_interstitial, 17)         \
  X(Vungle_rewarded, 18)             \
  X(Facebook_app_id, 19)             \
  X(Facebook_banner, 20)             \
  X(Facebook_interstitial, 21)       \
  X(Chartboost_app_id, 22)           \
  X(Chartboost_app_secret, 23)       \
  X(App_version, 24)                 \
  X(Queue_interstitial, 25)          \
  X(Queue_banner, 26)                \
  X(Queue_rewarded, 27)              \
  X(Tapjoy_app_id, 28)               \
  X(Tapjoy_rewarded_id, 29)          \
  X(Ironsource_appkey, 30)           \
  X(Appnext_interstitial_id, 31)     \
  X(Appnext_rewarded_id, 32)         \
  X(Queue_rewarded_for_fill, 33)     \
  X(Queue_interstitial_for_fill, 34) \
  X(Queue_banner_for_fill, 35)       \
  X(Queue_native, 36)                \
  X(AdMob_Native, 37)                \
  X(Admob_app_id, 38)                \
  X(Mopub_interstitial, 39)          \
  X(Mopub_rewarded, 40)              \
  X(Tenjin, 41)                      \
  X(AppsFlyer_key, 42)               \
  X(AppsFlyer_dev, 43)               \
  X(Amplitude_platform, 44)

#define KESTRUNE_TOKEN_TYPE(name, value) name = value,
enum class TokenType : std::int32_t { KESTRUNE_TOKEN_TYPES(KESTRUNE_TOKEN_TYPE) };
#undef KESTRUNE_TOKEN_TYPE

#define KESTRUNE_TOKEN_TYPE(name, value) +1
inline constexpr int kTokenTypeCount = 0 KESTRUNE_TOKEN_TYPES(KESTRUNE_TOKEN_TYPE);
#undef KESTRUNE_TOKEN_TYPE

// The enumerator name ("Kestrune_Token"); empty for a value outside the enumeration.
const std::string& TokenTypeName(TokenType type);
// The name the type is looked up by ("kestrune_token"); empty for a value
// outside the enumeration.
const std::string& TokenName(TokenType type);

}  // namespace Kestrune::IDChecker

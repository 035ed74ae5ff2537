#pragma once
// The preference keys of the user's privacy answers.
#include "sdk/utils/KestruneSDKConstants.h"

namespace Kestrune::PrivacyKeys {

inline constexpr const char* kCanShowPersonalizedAds = "CanShowPersonalizedAds";
inline constexpr const char* kIsEuUser = "isEuUser";
inline constexpr const char* kUserAge = "userAge";
inline constexpr const char* kNeedGdprRequest = KestruneSDK::KestruneSDKConstants::SAVE_KEY_NEED_GDPR_REQUEST;
inline constexpr const char* kIsNewAppsFlyerUser = "isNewAppsFlyerUser";
// What forgetting the consent removes, so that the next start asks again.
inline constexpr const char* kAll[] = {kCanShowPersonalizedAds, kIsEuUser, kUserAge, kNeedGdprRequest};

}  // namespace Kestrune::PrivacyKeys

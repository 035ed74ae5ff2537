#pragma once
// Ad networks, analytics networks and ad placements, with fixed values. The
// member names double as text (token names are derived from them), so every
// name here is part of the contract, capitals included.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kestrune {

enum class AdNetwork : std::int32_t {
  KestruneAds = 0,
  Admob = 1,
  UnityAds = 2,
  Vungle = 3,
  Adcolony = 4,
  Tapjoy = 5,
  Facebook = 6,
  Applovin = 7,
  Chartboost = 8,
  None = 9,
  IronSource = 10,
  AppNext = 11,
  Mopub = 12,
  Dummy = 13,
};

enum class AnalyticsNetwork : std::int32_t {
  Amplitude = 0,
  AppsFlyer = 1,
  Facebook = 2,
  Kochava = 3,
  UnityAnalytics = 4,
  Kestrune = 5,
  Tenjin = 6,
  Dummy = 7,
};

enum class AdPlacement : std::int32_t {
  Interstitial = 0,
  Rewarded = 1,
  Banner = 2,
  Native = 3,
};

// Every member, in value order.
inline constexpr std::array<AdNetwork, 14> kAdNetworks = {
    AdNetwork::KestruneAds, AdNetwork::Admob,      AdNetwork::UnityAds, AdNetwork::Vungle,  AdNetwork::Adcolony,
    AdNetwork::Tapjoy,      AdNetwork::Facebook,   AdNetwork::Applovin, AdNetwork::Chartboost, AdNetwork::None,
    AdNetwork::IronSource,  AdNetwork::AppNext,    AdNetwork::Mopub,    AdNetwork::Dummy,
};
inline constexpr std::array<AnalyticsNetwork, 8> kAnalyticsNetworks = {
    AnalyticsNetwork::Amplitude,      AnalyticsNetwork::AppsFlyer, AnalyticsNetwork::Facebook, AnalyticsNetwork::Kochava,
    AnalyticsNetwork::UnityAnalytics, AnalyticsNetwork::Kestrune,  AnalyticsNetwork::Tenjin,   AnalyticsNetwork::Dummy,
};
inline constexpr std::array<AdPlacement, 4> kAdPlacements = {
    AdPlacement::Interstitial, AdPlacement::Rewarded, AdPlacement::Banner, AdPlacement::Native};

// The member name; a value without a member gives its decimal digits.
std::string ToString(AdNetwork network);
std::string ToString(AnalyticsNetwork network);
std::string ToString(AdPlacement placement);

// The member of that exact name (case-sensitive); none for any other text.
std::optional<AdNetwork> ParseAdNetwork(std::string_view name);
std::optional<AnalyticsNetwork> ParseAnalyticsNetwork(std::string_view name);
std::optional<AdPlacement> ParseAdPlacement(std::string_view name);

}  // namespace Kestrune

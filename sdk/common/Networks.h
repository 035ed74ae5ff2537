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

// One table per enumeration: X(member, value), in value order.
#define KESTRUNE_AD_NETWORKS(X) \
  X(KestruneAds, 0)             \
  X(Admob, 1)                   \
  X(UnityAds, 2)                \
  X(Vungle, 3)                  \
  X(Adcolony, 4)                \
  X(Tapjoy, 5)                  \
  X(Facebook, 6)                \
  X(Applovin, 7)                \
  X(Chartboost, 8)              \
  X(None, 9)                    \
  X(IronSource, 10)             \
  X(AppNext, 11)                \
  X(Mopub, 12)                  \
  X(Dummy, 13)
#define KESTRUNE_ANALYTICS_NETWORKS(X) \
  X(Amplitude, 0)                      \
  X(AppsFlyer, 1)                      \
  X(Facebook, 2)                       \
  X(Kochava, 3)                        \
  X(UnityAnalytics, 4)                 \
  X(Kestrune, 5)                       \
  X(Tenjin, 6)                         \
  X(Dummy, 7)
#define KESTRUNE_AD_PLACEMENTS(X) \
  X(Interstitial, 0)              \
  X(Rewarded, 1)                  \
  X(Banner, 2)                    \
  X(Native, 3)

#define KESTRUNE_ENUM_MEMBER(name, value) name = value,
enum class AdNetwork : std::int32_t { KESTRUNE_AD_NETWORKS(KESTRUNE_ENUM_MEMBER) };
enum class AnalyticsNetwork : std::int32_t { KESTRUNE_ANALYTICS_NETWORKS(KESTRUNE_ENUM_MEMBER) };
enum class AdPlacement : std::int32_t { KESTRUNE_AD_PLACEMENTS(KESTRUNE_ENUM_MEMBER) };
#undef KESTRUNE_ENUM_MEMBER

// Every member, in value order.
#define KESTRUNE_AD_NETWORK(name, value) AdNetwork::name,
#define KESTRUNE_ANALYTICS_NETWORK(name, value) AnalyticsNetwork::name,
#define KESTRUNE_AD_PLACEMENT(name, value) AdPlacement::name,
inline constexpr auto kAdNetworks = std::to_array<AdNetwork>({KESTRUNE_AD_NETWORKS(KESTRUNE_AD_NETWORK)});
inline constexpr auto kAnalyticsNetworks =
    std::to_array<AnalyticsNetwork>({KESTRUNE_ANALYTICS_NETWORKS(KESTRUNE_ANALYTICS_NETWORK)});
inline constexpr auto kAdPlacements = std::to_array<AdPlacement>({KESTRUNE_AD_PLACEMENTS(KESTRUNE_AD_PLACEMENT)});
#undef KESTRUNE_AD_NETWORK
#undef KESTRUNE_ANALYTICS_NETWORK
#undef KESTRUNE_AD_PLACEMENT

// The member name; a value without a member gives its decimal digits.
std::string ToString(AdNetwork network);
std::string ToString(AnalyticsNetwork network);
std::string ToString(AdPlacement placement);

// The member of that exact name (case-sensitive); none for any other text.
std::optional<AdNetwork> ParseAdNetwork(std::string_view name);
std::optional<AnalyticsNetwork> ParseAnalyticsNetwork(std::string_view name);
std::optional<AdPlacement> ParseAdPlacement(std::string_view name);

}  // namespace Kestrune

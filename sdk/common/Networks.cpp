#include "sdk/common/Networks.h"

namespace Kestrune {
namespace {

const char* Name(AdNetwork n) {
  switch (n) {
    case AdNetwork::KestruneAds: return "KestruneAds";
    case AdNetwork::Admob: return "Admob";
    case AdNetwork::UnityAds: return "UnityAds";
    case AdNetwork::Vungle: return "Vungle";
    case AdNetwork::Adcolony: return "Adcolony";
    case AdNetwork::Tapjoy: return "Tapjoy";
    case AdNetwork::Facebook: return "Facebook";
    case AdNetwork::Applovin: return "Applovin";
    case AdNetwork::Chartboost: return "Chartboost";
    case AdNetwork::None: return "None";
    case AdNetwork::IronSource: return "IronSource";
    case AdNetwork::AppNext: return "AppNext";
    case AdNetwork::Mopub: return "Mopub";
    case AdNetwork::Dummy: return "Dummy";
  }
  return nullptr;
}

const char* Name(AnalyticsNetwork n) {
  switch (n) {
    case AnalyticsNetwork::Amplitude: return "Amplitude";
    case AnalyticsNetwork::AppsFlyer: return "AppsFlyer";
    case AnalyticsNetwork::Facebook: return "Facebook";
    case AnalyticsNetwork::Kochava: return "Kochava";
    case AnalyticsNetwork::UnityAnalytics: return "UnityAnalytics";
    case AnalyticsNetwork::Kestrune: return "Kestrune";
    case AnalyticsNetwork::Tenjin: return "Tenjin";
    case AnalyticsNetwork::Dummy: return "Dummy";
  }
  return nullptr;
}

const char* Name(AdPlacement p) {
  switch (p) {
    case AdPlacement::Interstitial: return "Interstitial";
    case AdPlacement::Rewarded: return "Rewarded";
    case AdPlacement::Banner: return "Banner";
    case AdPlacement::Native: return "Native";
  }
  return nullptr;
}

template <class E>
std::string ToText(E value) {
  const char* name = Name(value);
  return name ? std::string(name) : std::to_string(static_cast<std::int32_t>(value));
}

template <class E, size_t N>
std::optional<E> Parse(std::string_view text, const std::array<E, N>& members) {
  for (E m : members) {
    if (text == Name(m)) return m;
  }
  return std::nullopt;
}

}  // namespace

std::string ToString(AdNetwork network) { return ToText(network); }
std::string ToString(AnalyticsNetwork network) { return ToText(network); }
std::string ToString(AdPlacement placement) { return ToText(placement); }

std::optional<AdNetwork> ParseAdNetwork(std::string_view name) { return Parse(name, kAdNetworks); }
std::optional<AnalyticsNetwork> ParseAnalyticsNetwork(std::string_view name) { return Parse(name, kAnalyticsNetworks); }
std::optional<AdPlacement> ParseAdPlacement(std::string_view name) { return Parse(name, kAdPlacements); }

}  // namespace Kestrune

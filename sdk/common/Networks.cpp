/*
 * Converts the three enumerations to and from their member names. The switches are generated from
 * the same X-macro tables that define the enumerations, so a new table entry gets its text without
 * a change here. The public overloads all go through the shared ToText and Parse templates, which
 * pick the right Name by argument type.
 */
#include "sdk/common/Networks.h"

namespace Kestrune {
namespace {

#define KESTRUNE_NAME_CASE(type, name) \
  case type::name:                     \
    return #name;
#define KESTRUNE_AD_NETWORK_CASE(name, value) KESTRUNE_NAME_CASE(AdNetwork, name)
#define KESTRUNE_ANALYTICS_NETWORK_CASE(name, value) KESTRUNE_NAME_CASE(AnalyticsNetwork, name)
#define KESTRUNE_AD_PLACEMENT_CASE(name, value) KESTRUNE_NAME_CASE(AdPlacement, name)

const char* Name(AdNetwork n) {
  switch (n) { KESTRUNE_AD_NETWORKS(KESTRUNE_AD_NETWORK_CASE) }
  // Reached only for a number cast to the enumeration that matches no member.
  return nullptr;
}

const char* Name(AnalyticsNetwork n) {
  switch (n) { KESTRUNE_ANALYTICS_NETWORKS(KESTRUNE_ANALYTICS_NETWORK_CASE) }
  return nullptr;
}

const char* Name(AdPlacement p) {
  switch (p) { KESTRUNE_AD_PLACEMENTS(KESTRUNE_AD_PLACEMENT_CASE) }
  return nullptr;
}

#undef KESTRUNE_AD_NETWORK_CASE
#undef KESTRUNE_ANALYTICS_NETWORK_CASE
#undef KESTRUNE_AD_PLACEMENT_CASE
#undef KESTRUNE_NAME_CASE

// An AdNetwork made from 42 gives "42", which Parse does not read back.
template <class E>
std::string ToText(E value) {
  const char* name = Name(value);
  return name ? std::string(name) : std::to_string(static_cast<std::int32_t>(value));
}

template <class E, size_t N>
std::optional<E> Parse(std::string_view text, const std::array<E, N>& members) {
  for (E m : members) {
    // Name cannot be null here, since members and cases come from the same table; comparing with a
    // null pointer would be undefined.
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

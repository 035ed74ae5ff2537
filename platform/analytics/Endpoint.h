#pragma once
// Where the analytics client uploads: the --analytics-endpoint flag when
// given, else the "analytics endpoint" field of the settings asset
// "ProductAnalytics". Empty means no uploads: events stay in the local queue.
#include <optional>
#include <string>

namespace platform::analytics {

inline constexpr const char* kEndpointAsset = "ProductAnalytics";
inline constexpr const char* kEndpointSetting = "analytics endpoint";

// A flag given as the empty string turns uploads off.
std::string ResolveEndpoint(const std::optional<std::string>& flag);

// An http:// or https:// URL with a host.
bool IsUsableEndpoint(const std::string& url);

}  // namespace platform::analytics

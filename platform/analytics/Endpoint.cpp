#include "platform/analytics/Endpoint.h"

#include <algorithm>
#include <cctype>

#include "engine/Log.h"
#include "engine/SettingsAssets.h"

namespace platform::analytics {

std::string ResolveEndpoint(const std::optional<std::string>& flag) {
  if (flag) return *flag;
  const auto asset = engine::LoadSettingsAsset(kEndpointAsset);
  if (!asset) return {};
  if (!asset->is_object()) {
    engine::Log::Warning(std::string("ProductAnalytics: the settings asset ") + kEndpointAsset + " is not a JSON object");
    return {};
  }
  const auto found = asset->find(kEndpointSetting);
  if (found == asset->end() || found->is_null()) return {};
  if (!found->is_string()) {
    engine::Log::Warning(std::string("ProductAnalytics: the setting \"") + kEndpointSetting + "\" is not a text");
    return {};
  }
  return found->get<std::string>();
}

bool IsUsableEndpoint(const std::string& url) {
  std::string lower(url);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t hostStart;
  if (lower.rfind("http://", 0) == 0) {
    hostStart = 7;
  } else if (lower.rfind("https://", 0) == 0) {
    hostStart = 8;
  } else {
    return false;
  }
  if (hostStart >= url.size() || url[hostStart] == '/') return false;
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; });
}

}  // namespace platform::analytics

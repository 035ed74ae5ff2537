#pragma once
// The SDK's self-check. This build examines nothing: the check reports
// success, and filesSdkPluginList names what an installation check would
// look for (paths relative to the SDK's folder).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace KestruneSDK {

class SDKTools {
 public:
  SDKTools() = delete;

  static const std::vector<std::string>& filesSdkPluginList();

  // {"isPassed": true, "error": ""}.
  static nlohmann::ordered_json CheckSdkStructure();
};

}  // namespace KestruneSDK

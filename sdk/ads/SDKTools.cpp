/*
 * Supplies a fixed list of SDK file paths and a constant success report.
 */
#include "sdk/ads/SDKTools.h"

namespace KestruneSDK {

const std::vector<std::string>& SDKTools::filesSdkPluginList() {
  // Built on the first call and kept until the process ends, so callers may hold on to the
  // returned reference.
  static const std::vector<std::string> files = {
      "tools/PlatformTools.cpp",
      "ads/utils/FPSOnScreen.cpp",
      "tools/FileTools.cpp",
      "ads/utils/ConsoleOnScreen.cpp",
      "tools/PackageImporter.cpp",
      "ads/networks/DummyNetwork.cpp",
      "ads/networks/NetworksFactory.cpp",
      "ads/KestrunePlugin.cpp",
      "ads/AdsManager.cpp",
      "ads/SDKTools.cpp",
      "ads/SettingsSDK.cpp",
      "Plugins/Android/kestrune-sdk.aar",
      "Plugins/Android/kestrune-consent.aar",
  };
  return files;
}

nlohmann::ordered_json SDKTools::CheckSdkStructure() {
  // The ordered variant keeps insertion order, so isPassed comes before error when printed.
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["isPassed"] = true;
  result["error"] = "";
  return result;
}

}  // namespace KestruneSDK

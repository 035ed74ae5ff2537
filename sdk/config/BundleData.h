#pragma once
// One platform entry of the configuration document: the store platform it
// was made for and its tokens.
#include <optional>
#include <string>

#include "sdk/config/ConfigText.h"

namespace IDCheckerInternalKestrune {

class BundleData {
 public:
  enum class Platform : int { Unknown = 0, GooglePlay = 1, AppStore = 2, Amazon = 3 };

  // From one element of "platforms" (an object): "bundle" and "platform" lose
  // surrounding spaces; Tokens is "params" when that is an object.
  explicit BundleData(const Json& entry);

  std::string Bundle;
  std::string PlatformName;
  Platform PlatformType = Platform::Unknown;
  std::optional<Json> Tokens;

  // PlatformType is the platform of this build (Google Play).
  bool IsCurrentPlatform() const;
  // "Unknown", "GooglePlay", "AppStore" or "Amazon".
  std::string PlatformNameFull() const;
  // The platform name of this build: "google_play".
  static std::string CurrentPlatform();
};

}  // namespace IDCheckerInternalKestrune

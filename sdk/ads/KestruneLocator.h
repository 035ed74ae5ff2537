#pragma once
// Finds the plugin for the game and the ad adapters, and holds the process's
// one privacy record. Main thread only.
#include <cstdint>
#include <memory>

#include "sdk/ads/IKestrune.h"

namespace Kestrune {

class KestruneLocator {
 public:
  KestruneLocator() = delete;

  // The user's privacy answers. All zero until the plugin loads them; the
  // setters also store the value in the preferences.
  struct UserPrivacy {
    bool canShowPersonalizedAds = false;
    bool isEuUser = false;
    std::int32_t userAge = 0;

    void SetCanShowPersonalizedAds(bool showPersonalizeAds);
    void SetEuUser(bool euUser);
    void SetUserAge(std::int32_t age);
    // Loads the three answers from the preferences.
    void GetSaveUserData();
    bool isKid() const { return false; }
  };

  static UserPrivacy userPrivacyData;

  // The plugin, never absent. The first call takes the first active plugin
  // component in the loaded scenes of the current runtime; when there is none
  // it warns once and keeps a do-nothing plugin instead. Whatever the first
  // call found is returned for the rest of the process.
  static IKestrune& getPlugin();

 private:
  // Back to a fresh process; only the SDK's process state calls it.
  friend class SdkProcess;
  static void ClearProcessState();
  static std::shared_ptr<IKestrune> _instance;
};

}  // namespace Kestrune

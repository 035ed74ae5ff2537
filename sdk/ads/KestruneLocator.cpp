/*
 * Gives callers a plugin reference and keeps the privacy answers in step with the preferences. The
 * plugin is looked up on the first request and then held by shared ownership, while each privacy
 * setter changes the memory copy and the stored value together.
 */
#include "sdk/ads/KestruneLocator.h"

#include <utility>

#include "engine/Component.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "sdk/ads/PrivacyKeys.h"
#include "sdk/ads/DummyPlugin.h"

namespace Kestrune {

KestruneLocator::UserPrivacy KestruneLocator::userPrivacyData{};
std::shared_ptr<IKestrune> KestruneLocator::_instance;

namespace {

// The first active component that implements the contract, shared with its
// object so the reference stays valid for as long as the locator holds it.
std::shared_ptr<IKestrune> FindPluginComponent() {
  auto* runtime = engine::Runtime::CurrentOrNull();
  if (!runtime) return nullptr;
  for (IKestrune* plugin : runtime->FindAllActive<IKestrune>()) {
    auto* component = dynamic_cast<engine::Component*>(plugin);
    if (!component) continue;
    // The returned pointer shares the component's ownership but points at its plugin interface. A
    // component that no shared pointer owns yields nothing here, and the search moves on to the
    // next one.
    if (auto owner = component->weak_from_this().lock()) return std::shared_ptr<IKestrune>(std::move(owner), plugin);
  }
  return nullptr;
}

}  // namespace

IKestrune& KestruneLocator::getPlugin() {
  if (!_instance) _instance = FindPluginComponent();
  if (!_instance) {
    engine::Log::Warning("Kestrune SDK not configured properly at this scene. Create dummy.");
    _instance = std::make_shared<DummyPlugin>();
  }
  return *_instance;
}

void KestruneLocator::UserPrivacy::SetCanShowPersonalizedAds(bool showPersonalizeAds) {
  canShowPersonalizedAds = showPersonalizeAds;
  engine::Prefs().SetInt(PrivacyKeys::kCanShowPersonalizedAds, showPersonalizeAds ? 1 : 0);
}

void KestruneLocator::UserPrivacy::SetEuUser(bool euUser) {
  isEuUser = euUser;
  engine::Prefs().SetInt(PrivacyKeys::kIsEuUser, euUser ? 1 : 0);
}

void KestruneLocator::UserPrivacy::SetUserAge(std::int32_t age) {
  userAge = age;
  engine::Prefs().SetInt(PrivacyKeys::kUserAge, age);
}

void KestruneLocator::UserPrivacy::GetSaveUserData() {
  auto& prefs = engine::Prefs();
  // With nothing stored, the answers become false, true and -1. The plugin takes the age -1 to
  // mean that the user has not been asked yet, which differs from the 0 the record holds before
  // loading.
  canShowPersonalizedAds = prefs.GetInt(PrivacyKeys::kCanShowPersonalizedAds, 0) == 1;
  isEuUser = prefs.GetInt(PrivacyKeys::kIsEuUser, 1) == 1;
  userAge = prefs.GetInt(PrivacyKeys::kUserAge, -1);
}

void KestruneLocator::ClearProcessState() {
  _instance.reset();
  userPrivacyData = UserPrivacy{};
}

}  // namespace Kestrune

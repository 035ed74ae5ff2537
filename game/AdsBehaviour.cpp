#include "game/AdsBehaviour.h"

#include "game/Analytics.h"
#include "game/Key.h"
#include "game/MyTimer.h"
#include "engine/RunSettings.h"
#include "platform/mediation/MediationSdk.h"
#include "sdk/ads/KestruneLocator.h"

using Kestrune::KestruneLocator;

namespace {

// Asks the plugin to show one; true when an ad really went on screen (the
// plugin's pacing or a network may still hold it back).
bool ShowThroughPlugin() {
  const auto& sdk = platform::mediation::MediationSdk::Instance();
  const long long before = sdk.ShowCount();
  KestruneLocator::getPlugin().ShowInterstitial();
  return sdk.ShowCount() != before;
}

}  // namespace

void AdsBehaviour::Init() { StartTimer(); }

void AdsBehaviour::StartTimer() { MyTimer::HardStartCustomeTimer(Key::Timer().showads); }

bool AdsBehaviour::CanShowAdsByTimer() {
  const auto delay = static_cast<float>(engine::RunSetting("InterstitialDelayTime", Key::InterstitialDelayTime));
  return static_cast<float>(MyTimer::GetCustomeTimeInSeconds(Key::Timer().showads)) > delay;
}

bool AdsBehaviour::isInterstitialConditionsAllow() {
  return CanShowAdsByTimer() && KestruneLocator::getPlugin().IsInterstitialLoaded();
}

bool AdsBehaviour::ShowInterstitial() {
  if (!isInterstitialConditionsAllow()) return false;
  StartTimer();
  const bool shown = ShowThroughPlugin();
  Analytics::AdsShowInterstitial();
  return shown;
}

bool AdsBehaviour::ShowInterstitialHard() {
  if (!KestruneLocator::getPlugin().IsInterstitialLoaded()) return false;
  StartTimer();
  Analytics::AdsShowInterstitial();
  KestruneLocator::getPlugin().ShowInterstitial();
  return true;
}

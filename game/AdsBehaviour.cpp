/*
 * Gates interstitials on two conditions, a restartable elapsed-time timer and an ad already loaded
 * in the plugin, and logs an analytics event with each request. Both show paths restart the timer,
 * so a forced ad also pushes back the next paced one. Init starts the first wait.
 */
#include "game/AdsBehaviour.h"

#include "game/Analytics.h"
#include "game/Key.h"
#include "game/MyTimer.h"
#include "engine/RunSettings.h"
#include "sdk/ads/KestruneLocator.h"

using Kestrune::KestruneLocator;

void AdsBehaviour::Init() { StartTimer(); }

void AdsBehaviour::StartTimer() { MyTimer::HardStartCustomeTimer(Key::Timer().showads); }

bool AdsBehaviour::CanShowAdsByTimer() {
  const auto delay = static_cast<float>(engine::RunSetting(kInterstitialDelaySetting, Key::InterstitialDelayTime));
  // Strictly greater: with a delay of 60, a reading of exactly 60 still refuses.
  return static_cast<float>(MyTimer::GetCustomeTimeInSeconds(Key::Timer().showads)) > delay;
}

bool AdsBehaviour::isInterstitialConditionsAllow() {
  return CanShowAdsByTimer() && KestruneLocator::getPlugin().IsInterstitialLoaded();
}

bool AdsBehaviour::ShowInterstitial() {
  if (!isInterstitialConditionsAllow()) return false;
  StartTimer();
  KestruneLocator::getPlugin().ShowInterstitial();
  Analytics::AdsShowInterstitial();
  return true;
}

bool AdsBehaviour::ShowInterstitialHard() {
  if (!KestruneLocator::getPlugin().IsInterstitialLoaded()) return false;
  StartTimer();
  Analytics::AdsShowInterstitial();
  KestruneLocator::getPlugin().ShowInterstitial();
  return true;
}

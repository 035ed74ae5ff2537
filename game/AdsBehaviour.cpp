#include "game/AdsBehaviour.h"

#include "game/Analytics.h"
#include "game/Key.h"
#include "game/MyTimer.h"
#include "sdk/ads/KestruneLocator.h"

using Kestrune::KestruneLocator;

void AdsBehaviour::Init() { StartTimer(); }

void AdsBehaviour::StartTimer() { MyTimer::HardStartCustomeTimer(Key::Timer().showads); }

bool AdsBehaviour::CanShowAdsByTimer() {
  return static_cast<float>(MyTimer::GetCustomeTimeInSeconds(Key::Timer().showads)) > Key::InterstitialDelayTime;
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

/*
 * Gives the key objects their texts and hands out references to one shared, constant set of them.
 * Each accessor goes through the same holder, so whichever is called first builds the whole set.
 */
#include "game/Key.h"

AnalyticsEventNameKeys::AnalyticsEventNameKeys()
    : GameOver("GameOver"), ShowInterstitial("ShowInterstitial"), StartSession("StartSession") {}

AnalyticsPropertyNameKeys::AnalyticsPropertyNameKeys()
    : Level("Level"), Progress("Progress"), FullReferrerString("FullReferrerString") {}

AnalyticsKeys::AnalyticsKeys() : Event(), PropertyName(), PropertyValue() {}

TimerKeys::TimerKeys() : showads("showads") {}

namespace {

// Members are built in declaration order.
struct KeyMembers {
  AnalyticsKeys analytics;
  TimerKeys timer;
  PrefsKeys prefs;
  LocalizationKeys localize;
  IapKeys iap;
};

const KeyMembers& Members() {
  // A function-local static is initialised once, even with concurrent first calls, and is ready
  // for callers running during static initialisation.
  static const KeyMembers members;
  return members;
}

}  // namespace

const AnalyticsKeys& Key::Analytics() { return Members().analytics; }
const TimerKeys& Key::Timer() { return Members().timer; }
const PrefsKeys& Key::Prefs() { return Members().prefs; }
const LocalizationKeys& Key::Localize() { return Members().localize; }
const IapKeys& Key::Iap() { return Members().iap; }

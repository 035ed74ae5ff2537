#pragma once
// The game's named constants: tuning values of a run, banner texts, the
// first-run flag's store key, and the key objects that name analytics events,
// analytics properties and persistent timers. Nothing here changes at run time.
//
// Index: analytics event and property names (AnalyticsEventNameKeys,
// AnalyticsPropertyNameKeys, AnalyticsKeys); persistent timers (TimerKeys);
// the tuning values and texts of a run (Key).
#include <string>

class AnalyticsEventNameKeys {
 public:
  AnalyticsEventNameKeys();
  std::string GameOver;
  std::string ShowInterstitial;
  std::string StartSession;
};

class AnalyticsPropertyNameKeys {
 public:
  AnalyticsPropertyNameKeys();
  std::string Level;
  std::string Progress;
  std::string FullReferrerString;
};

class AnalyticsPropertyValuesKeys {};

class AnalyticsKeys {
 public:
  AnalyticsKeys();
  AnalyticsEventNameKeys Event;
  AnalyticsPropertyNameKeys PropertyName;
  AnalyticsPropertyValuesKeys PropertyValue;
};

class TimerKeys {
 public:
  TimerKeys();
  std::string showads;
};

// Reserved for key-value store keys; holds none yet.
class PrefsKeys {};
// Reserved for localisation keys; holds none yet.
class LocalizationKeys {};
// Reserved for in-app purchase identifiers; holds none yet.
class IapKeys {};

class Key {
 public:
  Key() = delete;

  // Key-value store key of the first-run flag.
  static constexpr const char* IsFirstSession = "IsFirstSession";

  // Banners over the play field.
  static constexpr const char* faster = "MORE SPEED!";
  static constexpr const char* morefaster = "EVEN MORE SPEED!";
  static constexpr const char* topspeed = "MAX SPEED!";
  static constexpr const char* newcolor = "NEW COLOR AVAILABLE!";
  static constexpr const char* newaxis = "DOUBLE FLOW!";
  static constexpr const char* go = "GO!";
  static constexpr const char* ouch = "OUCH!";
  static constexpr const char* gameover = "TRY AGAIN";
  static constexpr const char* amazing = "YOU ARE AMAZING!";
  static constexpr const char* best = "YOU ARE THE BEST!!!";

  // Seconds of game time.
  static constexpr float TimeStartGameDelay = 3.0f;
  static constexpr float TimeTillNewLevelStart = 3.0f;
  static constexpr float TimeFailPause = 0.0f;
  static constexpr float TimeBetweenSpawn = 3.0f;
  static constexpr float TimeFromSpawnToStart = 1.5f;
  static constexpr float TimeFromStartToCube = 1.5f;
  static constexpr float TimeDelayFigure = 0.0f;
  static constexpr float TimeForChanging = 0.25f;
  // Share of the progress bar one matched figure fills at the start of a run.
  static constexpr float GameProgressStep = 0.2f;
  static constexpr int MaxLifeCount = 3;
  // Seconds that must have passed, strictly more, between two interstitials.
  static constexpr float InterstitialDelayTime = 60.0f;

  // The key objects. All five come into being together, in this order, on the
  // first call of any of these, and live until the program ends.
  static const AnalyticsKeys& Analytics();
  static const TimerKeys& Timer();
  static const PrefsKeys& Prefs();
  static const LocalizationKeys& Localize();
  static const IapKeys& Iap();
};

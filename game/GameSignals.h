#pragma once
// Moments of a run that observers (the trace, the autoplay bot, tests)
// follow; only the game controller raises them.
#include <string>

#include "engine/Event.h"

class GameController;

struct GameSignals {
  template <class... Args>
  using Signal = engine::Signal<GameController, Args...>;

  Signal<> Tapped;                           // a press started a run
  Signal<bool> RunStarted;                   // first session?
  Signal<int, int, int> FigureSpawned;       // lane, shape, colour
  Signal<int, int, int, bool> FigureJudged;  // lane, shape, colour, match
  Signal<const std::string&, float> BannerShown;  // text, delay
  Signal<int> LevelCompleted;                // the new level
  Signal<int, float> RunEnded;               // level, progress
  Signal<> StartScreenShown;                 // the game-over swing ended; an interstitial is offered next
  Signal<> InterstitialOffered;              // the offer was made (the plugin may have held it back)
};

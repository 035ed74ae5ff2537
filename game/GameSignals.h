#pragma once
// Moments of a run that observers (the trace, the autoplay bot) follow.
#include <string>

#include "engine/Event.h"

struct GameSignals {
  engine::Event<> Tapped;                           // a press started a run
  engine::Event<bool> RunStarted;                   // first session?
  engine::Event<int, int, int> FigureSpawned;       // lane, shape, colour
  engine::Event<int, int, int, bool> FigureJudged;  // lane, shape, colour, match
  engine::Event<const std::string&, float> BannerShown;  // text, delay
  engine::Event<int> LevelCompleted;                // the new level
  engine::Event<int, float> RunEnded;               // level, progress
  engine::Event<> StartScreenShown;                 // the game-over swing ended
  engine::Event<bool> InterstitialOffered;          // shown?
};

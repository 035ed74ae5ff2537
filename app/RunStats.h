#pragma once
// Counts what a headless run reports: runs, levels, matches and misses, with a
// progress line per completed level and per run; and the ads the player saw:
// interstitials the game put on screen, every impression with its revenue.
#include <cstdio>

#include "app/GameObserver.h"

// What the runs of a session added up to.
struct RunTotals {
  int runs = 0;
  int maxLevel = 1;
  int matches = 0;
  int misses = 0;
  int interstitials = 0;  // the game's offers that went on screen
  int impressions = 0;    // impression records of every format
  int rewarded = 0;       // impression records of rewarded videos
  double revenue = 0;     // sum of the impression records' revenue
};

class RunStats : public GameObserver, public RunTotals {
 public:
  RunStats(engine::Runtime& runtime, std::FILE* progressOut) : GameObserver(runtime), out_(progressOut) {}

 protected:
  void Attach(GameController& controller) override;

 private:
  std::FILE* out_;
};

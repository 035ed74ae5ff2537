#pragma once
// Counts what a headless run reports: runs, levels, matches and misses, with a
// progress line per completed level and per run.
#include <cstdio>

#include "app/GameObserver.h"

class RunStats : public GameObserver {
 public:
  RunStats(engine::Runtime& runtime, std::FILE* progressOut) : GameObserver(runtime), out_(progressOut) {}

  int runs = 0;
  int maxLevel = 1;
  int matches = 0;
  int misses = 0;

 protected:
  void Attach(GameController& controller) override;

 private:
  std::FILE* out_;
};

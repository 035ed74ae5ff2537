#include "app/RunStats.h"

#include <algorithm>

void RunStats::Attach(GameController& controller) {
  auto& s = controller.signals;
  Hold(s.FigureJudged.Subscribe([this](int, int, int, bool match) { ++(match ? matches : misses); }));
  Hold(s.LevelCompleted.Subscribe([this](int level) {
    maxLevel = std::max(maxLevel, level);
    if (out_) std::fprintf(out_, "run %d: level %d reached at %.3f s\n", runs + 1, level, runtime_.time().time);
  }));
  Hold(s.RunEnded.Subscribe([this](int level, float progress) {
    ++runs;
    if (out_) {
      std::fprintf(out_, "run %d over at level %d (progress %.2f) at %.3f s\n", runs, level,
                   static_cast<double>(progress), runtime_.time().time);
    }
  }));
}

/*
 * Tallies the play and ad events of each controller it is attached to and, given an output file,
 * logs levels and runs. The totals are never reset here, so they add up across scenes.
 */
#include "app/RunStats.h"

#include <algorithm>
#include <string>

#include "sdk/ads/KestrunePlugin.h"

void RunStats::Attach(GameController& controller) {
  auto& s = controller.signals;
  Hold(s.FigureJudged.Subscribe([this](int, int, int, bool match) { ++(match ? matches : misses); }));
  Hold(s.LevelCompleted.Subscribe([this](int level) {
    maxLevel = std::max(maxLevel, level);
    // The current run is not counted yet, hence the + 1; the handler below increments first, so
    // both lines name the first run 1.
    if (out_) std::fprintf(out_, "run %d: level %d reached at %.3f s\n", runs + 1, level, runtime_.time().time);
  }));
  Hold(s.RunEnded.Subscribe([this](int level, float progress) {
    ++runs;
    if (out_) {
      std::fprintf(out_, "run %d over at level %d (progress %.2f) at %.3f s\n", runs, level,
                   static_cast<double>(progress), runtime_.time().time);
    }
  }));
  HoldInterstitialOffers(controller, [this](bool shown) { interstitials += shown ? 1 : 0; });
  // The plugin outlives the game scene; every game scene holds its own
  // subscription, so a restart counts each impression once.
  if (auto* plugin = Kestrune::KestrunePlugin::Instance()) {
    Hold(plugin->SubscribeOnImpressionTracked([this](const std::string& format, const std::string&, double value,
                                                     const std::string&, const std::string&, const std::string&) {
      ++impressions;
      // Compared in lower case, so "Rewarded" and "REWARDED_VIDEO" both count as rewarded.
      std::string lower = format;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.find("reward") != std::string::npos) ++rewarded;
      revenue += value;
    }));
  }
}

#pragma once
// The ad inspector: a window over the game (F2) that tells a publisher why an
// ad did or did not show: the mediation SDK's state, each waterfall with each
// network's readiness, loading and pending retry, the manager's pacing, the
// last 50 ad events with their times, the impressions with their revenue and
// a running total, and buttons that ask the plugin for an interstitial or a
// rewarded video now (so every rule applies). It follows the run's ad events
// through the trace channel. Main thread only.
#include <deque>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Subscription.h"

namespace KestruneSDK {

class AdInspector : public engine::Component {
 public:
  static constexpr const char* kWindowTitle = "Ad inspector";
  static constexpr const char* kShowInterstitialLabel = "Show interstitial now";
  static constexpr const char* kShowRewardedLabel = "Show rewarded video now";
  static constexpr size_t kMaxEvents = 50;

  // Settings.
  std::string toggleKey = "F2";
  bool openOnStart = false;

  struct EventRow {
    double time;  // game seconds
    std::string text;
  };
  struct ImpressionRow {
    double time;
    std::string format, network, currency, title;
    double revenue;
  };

  void Awake() override;
  void Update() override;
  void OnGUI() override;
  void OnDestroy() override;

  bool isVisible() const { return visible_; }
  // The last kMaxEvents ad events, oldest first.
  const std::deque<EventRow>& events() const { return events_; }
  const std::vector<ImpressionRow>& impressions() const { return impressions_; }
  double totalRevenue() const { return totalRevenue_; }
  // What the buttons do.
  static void ShowInterstitialNow();
  static void ShowRewardedNow();

 private:
  void Record(const std::string& event, const std::string& text);
  void DrawSdk();
  void DrawWaterfalls();
  void DrawEvents();
  void DrawImpressions();

  bool visible_ = false;
  engine::Subscription tracing_;
  std::deque<EventRow> events_;
  std::vector<ImpressionRow> impressions_;
  double totalRevenue_ = 0;
};

}  // namespace KestruneSDK

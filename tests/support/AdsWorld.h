#pragma once
// A headless world for the ads: the SDK's process state, fresh,
// preferences in memory, a runtime on a virtual
// clock with the mediation SDK attached, and a plugin component that records
// what the adapters report to it and runs delayed calls like the real one.
//
// Index: ad units and demand (kInterstitialUnit, kRewardedUnit, QuickUnit,
// QuickDemand); what the plugin records (Impression, RecordingPlugin); the
// fixture (AdsWorld).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/KeyValueStore.h"
#include "engine/Routine.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "engine/Trace.h"
#include "platform/mediation/MediationSdk.h"
#include "sdk/SdkProcess.h"
#include "sdk/ads/DummyPlugin.h"
#include "sdk/ads/KestruneLocator.h"
#include "sdk/ads/KestrunePlugin.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/ads/networks/MopubNetwork.h"
#include "sdk/ads/networks/NetworksFactory.h"
#include "sdk/config/KestruneIDChecker.h"
#include "support/StepUntil.h"

namespace ads_test {

// The ad unit ids of resources/KestruneIDSettings.json.
inline const std::string kInterstitialUnit = "4f117153f5c24fa6a3a92b818a5eb630";
inline const std::string kRewardedUnit = "8f000bd5e00246de9c789eed39ff6096";

struct Impression {
  std::string format, network;
  double revenue;
  std::string currency, title, json;
};

// Stands where the SDK's plugin stands for the adapters.
class RecordingPlugin : public engine::Component, public Kestrune::DummyPlugin {
 public:
  void ExecuteWithDelay(float delaySeconds, Kestrune::Action callback) override {
    if (!callback) return;
    StartRoutine(After(delaySeconds, std::move(callback)));
  }
  void CallOnImpressionDataUpdate(const std::string& format, const std::string& network, double revenue,
                                  const std::string& currency, const std::string& title,
                                  const std::string& json) override {
    impressions.push_back({format, network, revenue, currency, title, json});
    calls.push_back("impression");
    // As the plugin does, for whoever follows the trace.
    engine::Trace::Emit("impression", {{"format", format}, {"network", network}, {"revenue", revenue},
                                       {"currency", currency}, {"title", title}});
  }
  void CallOnRewardReceived() override { calls.push_back("plugin reward"); }
  void CallOnInterstitialDismissedEvent() override { calls.push_back("plugin dismissed"); }

  std::vector<Impression> impressions;
  std::vector<std::string> calls;

 private:
  static engine::Routine After(double seconds, Kestrune::Action action) {
    co_await engine::WaitSeconds(seconds);
    action();
  }
};

// A unit that always fills quickly.
inline platform::mediation::UnitDemand QuickUnit(double showSeconds = 5.0) {
  platform::mediation::UnitDemand unit;
  unit.fillRate = 1.0;
  unit.minLatency = unit.maxLatency = 0.5;
  unit.showSeconds = showSeconds;
  unit.minRevenue = unit.maxRevenue = 0.01;
  unit.networks = {{"AdMob", 1.0}};
  return unit;
}

inline platform::mediation::AdDemand QuickDemand(double showSeconds = 5.0) {
  platform::mediation::AdDemand demand;
  demand.initSeconds = 0.2;
  demand.units = {{kInterstitialUnit, QuickUnit(showSeconds)}, {kRewardedUnit, QuickUnit(showSeconds)}};
  return demand;
}

class AdsWorld : public ::testing::Test {
 protected:
  explicit AdsWorld(double frameSeconds = 1.0 / 60.0)
      : runtime(std::make_unique<engine::VirtualFrameClock>(frameSeconds)) {
    engine::InstallPrefs(&prefs);
    plugin = &runtime.CreateObject("Plugin").AddComponent<RecordingPlugin>();
    AttachSdk(QuickDemand(), "test demand");
    tracing_ = engine::Trace::Listen([this](const std::string& event, const nlohmann::ordered_json& fields) {
      if (event == "ad") adEvents.push_back(fields);
    });
  }
  ~AdsWorld() override {
    tracing_.Reset();
    engine::InstallPrefs(nullptr);
  }

  // The SDK's process state ended and made again on this runtime, serving
  // demand; whatever holds adapters is gone before.
  void RestartSdkProcess(platform::mediation::AdDemand demand, std::string source) {
    sdkProcess.reset();
    sdkProcess.emplace();
    AttachSdk(std::move(demand), std::move(source));
  }
  static platform::mediation::MediationSdk& sdk() { return platform::mediation::MediationSdk::Instance(); }
  static Kestrune::MopubNetwork& mopub() {
    return dynamic_cast<Kestrune::MopubNetwork&>(Kestrune::NetworksFactory::GetWrapperFor(Kestrune::AdNetwork::Mopub));
  }
  void Seconds(double s) { runtime.StepSeconds(s); }
  double now() const { return runtime.time().time; }
  // Ad events the mediation SDK traced with that format and "what".
  int Count(const std::string& format, const std::string& what) const {
    int n = 0;
    for (const auto& e : adEvents) n += e["format"] == format && e["what"] == what;
    return n;
  }
  bool StepUntil(const std::function<bool()>& pred, double maxSeconds) {
    return ::StepUntil(runtime, pred, maxSeconds);
  }

  // Made first and ended last, as a process's.
  std::optional<Kestrune::SdkProcess> sdkProcess{std::in_place};
  engine::KeyValueStore prefs;
  engine::Runtime runtime;
  engine::Runtime::Scope current{runtime};
  RecordingPlugin* plugin = nullptr;
  std::vector<nlohmann::ordered_json> adEvents;

 private:
  void AttachSdk(platform::mediation::AdDemand demand, std::string source) {
    sdk().AttachTo(runtime);
    sdk().SetDemand(std::move(demand), std::move(source));
  }
  engine::Subscription tracing_;
};

}  // namespace ads_test

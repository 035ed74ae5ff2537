#include "sdk/debug/AdInspector.h"

#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "engine/Json.h"
#include "engine/Runtime.h"
#include "engine/Trace.h"
#include "platform/mediation/MediationSdk.h"
#include "sdk/ads/AdsManager.h"
#include "sdk/ads/KestruneLocator.h"
#include "sdk/ads/KestrunePlugin.h"
#include "sdk/ads/networks/KestruneInterstitialWrapper.h"
#include "sdk/ads/networks/KestruneRewardedWrapper.h"
#include "sdk/ads/networks/NetworkSingleton.h"
#include "sdk/ads/TracedRewardedVideo.h"

namespace KestruneSDK {
namespace {

using platform::mediation::MediationSdk;

std::string Field(const nlohmann::ordered_json& fields, const char* key) {
  const auto it = fields.find(key);
  if (it == fields.end()) return {};
  return it->is_string() ? it->get<std::string>() : engine::ToJsonText(*it);
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

// Null without a plugin, and also when the plugin's manager is not a Kestrune::AdsManager; callers
// must check.
Kestrune::AdsManager* Manager() {
  const Kestrune::KestrunePlugin* plugin = Kestrune::KestrunePlugin::Instance();
  return plugin ? dynamic_cast<Kestrune::AdsManager*>(plugin->AdsManager()) : nullptr;
}

// One row per queue entry: network, enabled, ready, loading, retry.
void NetworkRows(const Kestrune::NetworkWrappers& wrappers, const std::vector<Kestrune::AdNetwork>& queue,
                 bool rewarded, double now) {
  // When BeginTable returns false, EndTable must not be called, hence the early return. The two
  // identifiers keep ImGui's state for the two tables apart.
  if (!ImGui::BeginTable(rewarded ? "##rewarded" : "##interstitial", 5,
                         ImGuiTableFlags_Borders | ImGuiTableFlags_SizingStretchProp)) {
    return;
  }
  for (const char* title : {"network", "enabled", "ready", "loading", "retry in"}) ImGui::TableSetupColumn(title);
  ImGui::TableHeadersRow();
  for (Kestrune::AdNetwork network : queue) {
    Kestrune::NetworkSingleton* adapter = Kestrune::FindWrapper(wrappers, network);
    // A queued network without a wrapper still gets its row, filled from a default NetworkStatus.
    const Kestrune::NetworkStatus status =
        adapter ? (rewarded ? adapter->RewardedStatus() : adapter->InterstitialStatus()) : Kestrune::NetworkStatus{};
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(Kestrune::ToString(network).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(status.enabled ? "yes" : "no");
    ImGui::TableNextColumn();
    ImGui::TextColored(status.ready ? ImVec4(0.4f, 1, 0.4f, 1) : ImVec4(1, 0.6f, 0.4f, 1), "%s",
                       status.ready ? "ready" : "not ready");
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(status.loading ? "loading" : "-");
    ImGui::TableNextColumn();
    // retryAt is a point in time on the same clock as now. With retryAt 12.5 and now 10.0 the cell
    // reads "2.5 s"; once the time has passed it stays at "0.0 s".
    ImGui::TextUnformatted(status.retryAt ? Seconds(std::max(0.0, *status.retryAt - now)).c_str() : "-");
  }
  ImGui::EndTable();
}

}  // namespace

void AdInspector::Awake() {
  visible_ = openOnStart;
  // The listener captures this, so the subscription held in tracing_ must not outlive the
  // inspector. Events with other names are ignored.
  tracing_ = engine::Trace::Listen([this](const std::string& event, const nlohmann::ordered_json& fields) {
    if (event == "ad") {
      // For example, format "rewarded", what "failed", network "N" and error "timeout" give
      // "rewarded failed N (timeout)".
      Record(event, Field(fields, "format") + " " + Field(fields, "what") + " " + Field(fields, "network") +
                        (fields.contains("error") ? " (" + Field(fields, "error") + ")" : ""));
    } else if (event == "impression") {
      // A missing revenue counts as 0 in the row and the total, while the event line below leaves
      // its place blank.
      const double revenue = fields.value("revenue", 0.0);
      impressions_.push_back({runtime().time().time, Field(fields, "format"), Field(fields, "network"),
                              Field(fields, "currency"), Field(fields, "title"), revenue});
      totalRevenue_ += revenue;
      Record(event, "impression " + Field(fields, "network") + " " + Field(fields, "revenue") + " " +
                        Field(fields, "currency"));
    } else if (event == "rewarded") {
      Record(event, "rewarded callback: " + Field(fields, "what"));
    } else if (event == "interstitial") {
      Record(event, std::string("game asked for an interstitial: ") +
                        (fields.value("shown", false) ? "shown" : "not shown"));
    }
  });
}

// Ends the subscription, so that no later event calls the listener on a destroyed inspector.
void AdInspector::OnDestroy() { tracing_.Reset(); }

// Drops the oldest lines once there are more than kMaxEvents, so events_ stays bounded however
// long the session runs.
void AdInspector::Record(const std::string&, const std::string& text) {
  events_.push_back({runtime().time().time, text});
  while (events_.size() > kMaxEvents) events_.pop_front();
}

// Does not look at visible_ first, so the key can also bring back a hidden window.
void AdInspector::Update() {
  const auto& keys = runtime().input().KeysPressed();
  if (std::find(keys.begin(), keys.end(), toggleKey) != keys.end()) visible_ = !visible_;
}

void AdInspector::ShowInterstitialNow() { Kestrune::KestruneLocator::getPlugin().ShowInterstitial(); }

void AdInspector::ShowRewardedNow() { Kestrune::ShowTracedRewardedVideo(); }

void AdInspector::OnGUI() {
  // Without an ImGui context the calls below, GetIO first, have nothing to work on.
  if (!ImGui::GetCurrentContext()) return;
  if (!visible_) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // Half the display, but at most 520: a display 800 wide gives 400, one 1920 wide gives 520.
  const float width = std::min(520.0f, display.x * 0.5f);
  // On the left: the ad close control sits at the top right.
  ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_Appearing);
  // Applied only when the window appears, so it can be moved and resized while open. Taking 20 off
  // the height leaves a margin of 10 above and below.
  ImGui::SetNextWindowSize(ImVec2(width, display.y - 20.0f), ImGuiCond_Appearing);
  // Passing visible_ adds a close button that clears the same flag the toggle key flips.
  if (ImGui::Begin(kWindowTitle, &visible_, ImGuiWindowFlags_NoSavedSettings)) {
    if (ImGui::Button(kShowInterstitialLabel)) ShowInterstitialNow();
    ImGui::SameLine();
    if (ImGui::Button(kShowRewardedLabel)) ShowRewardedNow();
    DrawSdk();
    DrawWaterfalls();
    DrawImpressions();
    DrawEvents();
  }
  // Needed even when Begin returned false, unlike EndTable, which goes only with a successful
  // BeginTable.
  ImGui::End();
}

void AdInspector::DrawSdk() {
  if (!ImGui::CollapsingHeader("Mediation SDK", ImGuiTreeNodeFlags_DefaultOpen)) return;
  const MediationSdk& sdk = MediationSdk::Instance();
  ImGui::Text("state: %s", MediationSdk::StateName(sdk.state()));
  ImGui::Text("demand: %s", sdk.demandSource().c_str());
  if (!sdk.demandError().empty()) ImGui::TextColored(ImVec4(1, 0.4f, 0.4f, 1), "%s", sdk.demandError().c_str());
  const auto consent = sdk.consentAnswer();
  // Three cases: no answer yet, given and refused. The outer test must come first, since an absent
  // answer cannot be dereferenced.
  ImGui::Text("own consent: %s%s", consent ? (*consent ? "given" : "refused") : "not asked",
              sdk.ConsentDialogOpen() ? " (dialog open)" : "");
  const auto& config = sdk.configuration();
  // The configuration is shown only once the SDK has left NotInitialised.
  if (sdk.state() != MediationSdk::State::NotInitialised) {
    ImGui::Text("ad unit: %s", config.adUnitId.c_str());
    ImGui::Text("ads: %s, legitimate interest %s", config.NonPersonalisedAds() ? "non-personalised" : "personalised",
                config.allowLegitimateInterest ? "allowed" : "not allowed");
    std::string networks;
    for (const auto& n : config.mediatedNetworks) networks += (networks.empty() ? "" : ", ") + n.name;
    ImGui::TextWrapped("mediated: %s", networks.c_str());
  }
  if (const auto* ad = sdk.AdOnScreen()) {
    ImGui::Text("on screen: %s from %s, %s of %s", platform::mediation::AdFormatName(ad->format), ad->network.c_str(),
                Seconds(sdk.AdElapsed()).c_str(), Seconds(ad->showSeconds).c_str());
  }
  // Slot expiry is measured on the SDK's own clock, not on runtime().time() as in the waterfalls;
  // do not mix the two.
  const double now = sdk.Now();
  for (const auto& slot : sdk.Slots()) {
    const char* state = slot.state == MediationSdk::SlotState::Ready     ? "ready"
                        : slot.state == MediationSdk::SlotState::Loading ? "loading"
                                                                          : "idle";
    ImGui::Bullet();
    // Only a ready slot names its network and remaining time. The temporary strings live until the
    // end of the full statement, so their c_str() pointers hold for the whole call.
    ImGui::TextWrapped("%s %s: %s%s%s", platform::mediation::AdFormatName(slot.format), slot.adUnitId.c_str(), state,
                      slot.state == MediationSdk::SlotState::Ready ? (" from " + slot.network).c_str() : "",
                      slot.state == MediationSdk::SlotState::Ready
                          ? (", expires in " + Seconds(slot.expiresAt - now)).c_str()
                          : "");
  }
}

void AdInspector::DrawWaterfalls() {
  if (!ImGui::CollapsingHeader("Waterfalls", ImGuiTreeNodeFlags_DefaultOpen)) return;
  Kestrune::AdsManager* manager = Manager();
  if (!manager) {
    ImGui::TextUnformatted("no ads manager (the SDK has not started)");
    return;
  }
  const double now = runtime().time().time;
  if (auto* interstitial = manager->interstitial()) {
    // Used only for the text; CheckInterstitialDelay decides whether pacing passes. Last shown at
    // 100 with a delay of 30 gives 130, so at 110 the line reads "holds for 20.0 s".
    const double nextAt = manager->lastTimeInterstitialShown() + manager->InterstitialMinimalDelay();
    ImGui::Text("Interstitial: %s; pacing %s", interstitial->IsLoadedQuietly() ? "loaded" : "not loaded",
                manager->CheckInterstitialDelay() ? "passes"
                                                  : ("holds for " + Seconds(nextAt - now)).c_str());
    // The flag makes NetworkRows ask each adapter for its interstitial status; the rewarded call
    // below passes true.
    NetworkRows(interstitial->networkWrappers(), interstitial->networksQueue(), false, now);
  } else {
    ImGui::TextUnformatted("Interstitial: disabled");
  }
  if (auto* rewarded = manager->rewarded()) {
    ImGui::Text("Rewarded: %s%s", rewarded->IsLoaded() ? "loaded" : "not loaded",
                rewarded->IsShowing() ? ", showing" : "");
    NetworkRows(rewarded->networkWrappers(), rewarded->networksQueue(), true, now);
  }
}

void AdInspector::DrawImpressions() {
  if (!ImGui::CollapsingHeader("Impressions", ImGuiTreeNodeFlags_DefaultOpen)) return;
  ImGui::Text("%zu impressions, total revenue %.6f", impressions_.size(), totalRevenue_);
  // Six text lines high and scrolling, so a long list does not push the events section out of the
  // window. Width 0 takes the available width.
  if (!ImGui::BeginTable("##impressions", 4,
                         ImGuiTableFlags_Borders | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingStretchProp,
                         ImVec2(0, ImGui::GetTextLineHeightWithSpacing() * 6))) {
    return;
  }
  for (const char* title : {"time", "network", "revenue", "title"}) ImGui::TableSetupColumn(title);
  ImGui::TableHeadersRow();
  // Walks backwards to put the newest impression on top.
  for (auto it = impressions_.rbegin(); it != impressions_.rend(); ++it) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(Seconds(it->time).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(it->network.c_str());
    ImGui::TableNextColumn();
    ImGui::Text("%.6f %s", it->revenue, it->currency.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(it->title.c_str());
  }
  ImGui::EndTable();
}

void AdInspector::DrawEvents() {
  if (!ImGui::CollapsingHeader("Last ad events", ImGuiTreeNodeFlags_DefaultOpen)) return;
  // Size 0, 0 takes all the space left in the window, so this section has to be drawn last.
  // EndChild is due whatever BeginChild returns.
  ImGui::BeginChild("##events", ImVec2(0, 0), true);
  // Newest first, as in the impressions table.
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    ImGui::Text("%8.2f  %s", it->time, it->text.c_str());
  }
  ImGui::EndChild();
}

}  // namespace KestruneSDK

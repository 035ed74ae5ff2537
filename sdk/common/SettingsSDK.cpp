/*
 * Keeps the process-wide network lists of the SDK in one function-local State: default choices,
 * looked up by ad type or by the key "analytics", and queues that callers fill while the program
 * runs. Adding to an ad queue refuses duplicates, while the analytics queues accept them. Apart
 * from that state, it asks for the "SdkSettings" asset on each call to get the application
 * identifier or to pick a policy document by identifier prefix. Clearing the state empties the
 * queues and leaves the defaults.
 */
#include "sdk/common/SettingsSDK.h"

#include <algorithm>
#include <cctype>

#include "engine/Log.h"
#include "engine/SettingsAssets.h"

namespace Kestrune {

const SettingsSDK::PreferencesPlatform SettingsSDK::PreferenceGpFree{
    {AdNetwork::Mopub}, {AdNetwork::Mopub}, {AdNetwork::Mopub}, {AnalyticsNetwork::Amplitude, AnalyticsNetwork::Kestrune}};

const std::string SettingsSDK::PATH_ID_SETTINGS_ASSET = "Resources/KestruneIDSettings";

// The two maps get their defaults from member initialisers, so they are filled as soon as the
// State exists; the queues have none and begin empty.
struct SettingsSDK::State {
  std::map<AdTypes, std::vector<AdNetwork>> PreferencesAdsSdks{
      {AdTypes::Interstitial, {AdNetwork::Mopub}},
      {AdTypes::Rewarded, {AdNetwork::Mopub}},
      {AdTypes::Banner, {AdNetwork::Mopub}},
  };
  std::map<std::string, std::vector<AnalyticsNetwork>> PreferencesAnalyticsSdks{
      {"analytics", {AnalyticsNetwork::Amplitude, AnalyticsNetwork::Kestrune}},
  };
  std::vector<AdNetwork> existsInterstitialNetworksQueue;
  std::vector<AdNetwork> existsRewardedNetworksQueue;
  std::vector<AdNetwork> existsBannerNetworksQueue;
  std::vector<AnalyticsNetwork> existsAnalyticsNetworksQueue;
  std::vector<AnalyticsNetwork> delayedAnalyticsNetworksQueue;
};

SettingsSDK::State& SettingsSDK::state() {
  // Built on the first call, so code running before main may use it too. The object is never
  // replaced, which keeps the queue pointers and references handed out valid for the whole run.
  static State s;
  return s;
}

std::vector<AdNetwork>* SettingsSDK::GetAdsNetworksQueue(AdTypes type) {
  // There is no default branch: an integer cast to AdTypes, such as 7, matches no case and reaches
  // the nullptr below.
  switch (type) {
    case AdTypes::Interstitial: return &state().existsInterstitialNetworksQueue;
    case AdTypes::Rewarded: return &state().existsRewardedNetworksQueue;
    case AdTypes::Banner: return &state().existsBannerNetworksQueue;
  }
  return nullptr;
}

void SettingsSDK::AddToAdsNetworkQueue(AdTypes type, AdNetwork network) {
  auto* queue = GetAdsNetworksQueue(type);
  if (!queue) return;
  // A repeated network keeps its first position: adding Mopub to {Mopub} changes nothing.
  if (std::find(queue->begin(), queue->end(), network) == queue->end()) queue->push_back(network);
}

void SettingsSDK::AddToAdsNetworkQueue(AdTypes type, const std::vector<AdNetwork>& networks) {
  // Going through the single-network overload also collapses repeats inside the given list, so
  // {Mopub, Mopub} adds one entry to an empty queue.
  for (AdNetwork network : networks) AddToAdsNetworkQueue(type, network);
}

std::vector<AnalyticsNetwork>& SettingsSDK::GetAnalyticsNetworksQueue() { return state().existsAnalyticsNetworksQueue; }

std::vector<AnalyticsNetwork>& SettingsSDK::GetAnalyticsDelayedNetworksQueue() {
  return state().delayedAnalyticsNetworksQueue;
}

void SettingsSDK::AddToAnalyticsNetworkQueue(AnalyticsNetwork network) {
  state().existsAnalyticsNetworksQueue.push_back(network);
}

void SettingsSDK::AddToDelayedAnalyticsNetworkQueue(AnalyticsNetwork network) {
  state().delayedAnalyticsNetworksQueue.push_back(network);
}

namespace {

template <class T>
void RemoveFirst(std::vector<T>& list, T value) {
  // Removes one entry at most, which matters because the analytics queues may hold repeats: taking
  // Amplitude from {Amplitude, Kestrune, Amplitude} leaves {Kestrune, Amplitude}. An absent value
  // changes nothing.
  if (auto it = std::find(list.begin(), list.end(), value); it != list.end()) list.erase(it);
}

template <class K, class V>
const V* Find(const std::map<K, V>& map, const K& key) {
  // Uses find and not operator[], which would need a mutable map and would insert an empty list
  // for an unknown key. The pointer returned refers into the map itself.
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::string Lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7f can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string TextMember(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // A number, null or other non-text value counts as missing, so no type error can be thrown here.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void SettingsSDK::RemoveFromAnalyticsNetworkQueue(AnalyticsNetwork network) {
  RemoveFirst(state().existsAnalyticsNetworksQueue, network);
}

void SettingsSDK::RemoveFromDelayedAnalyticsNetworkQueue(AnalyticsNetwork network) {
  RemoveFirst(state().delayedAnalyticsNetworksQueue, network);
}

const std::vector<AnalyticsNetwork>* SettingsSDK::GetAnalyticsToInitList() {
  return Find(state().PreferencesAnalyticsSdks, std::string("analytics"));
}
const std::vector<AdNetwork>* SettingsSDK::GetInterstitialToInitList() {
  return Find(state().PreferencesAdsSdks, AdTypes::Interstitial);
}
const std::vector<AdNetwork>* SettingsSDK::GetRewardedToInitList() {
  return Find(state().PreferencesAdsSdks, AdTypes::Rewarded);
}
const std::vector<AdNetwork>* SettingsSDK::GetBannerToInitList() {
  return Find(state().PreferencesAdsSdks, AdTypes::Banner);
}

std::string SettingsSDK::ApplicationIdentifier() {
  return engine::SettingsAssetText("SdkSettings", "application identifier");
}

std::string SettingsSDK::GetPolicyUrl() {
  // The asset holds the application identifier, the prefixes P1 to P4 and
  // the four documents; a missing asset leaves every text empty.
  nlohmann::json settings = nlohmann::json::object();
  if (auto loaded = engine::LoadSettingsAsset("SdkSettings"); loaded && loaded->is_object()) {
    settings = std::move(*loaded);
  } else {
    engine::Log::Error("SdkSettings: the settings asset is missing or not a JSON object; no policy document");
  }
  const std::string id = Lower(TextMember(settings, "application identifier"));
  // An empty prefix would match every identifier, so a "P1" missing from the asset must not count
  // as a match.
  const auto starts = [&id](const std::string& prefix) { return !prefix.empty() && id.rfind(prefix, 0) == 0; };
  // Prefixes are lowered like the identifier, which makes the comparison ignore case.
  const auto prefix = [&settings](const char* key) { return Lower(TextMember(settings, key)); };
  const auto document = [&settings](const char* key) { return TextMember(settings, key); };
  // The first match wins, so the order of these tests decides between overlapping prefixes. For
  // example, "com.Kestrune.Game" is lowered to "com.kestrune.game" and gets document 1 whatever
  // "P1" holds.
  if (starts(prefix("P1")) || starts("com.kestrune")) return document("document 1");
  if (starts(prefix("P2"))) return document("document 2");
  if (starts(prefix("P3"))) return document("document 3");
  if (starts(prefix("P4"))) return document("document 4");
  // An identifier that matches no prefix, including an empty one, shares document 3 with "P3".
  return document("document 3");
}

void SettingsSDK::ClearProcessState() {
  // The vectors are cleared in place, so queue pointers obtained earlier still point at live, now
  // empty, queues.
  auto& s = state();
  s.existsInterstitialNetworksQueue.clear();
  s.existsRewardedNetworksQueue.clear();
  s.existsBannerNetworksQueue.clear();
  s.existsAnalyticsNetworksQueue.clear();
  s.delayedAnalyticsNetworksQueue.clear();
}

}  // namespace Kestrune

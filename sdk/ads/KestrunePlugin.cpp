/*
 * Carries the SDK from the creation of the plugin object to the next scene, then passes calls from
 * the game and the ad adapters to the ads and analytics managers. Start-up is a chain of events:
 * Awake leads to the consent step, which ends by raising OnGdprDialogClosed, and that event's
 * subscriber runs Init and loads the scene. The consent step may finish inside Awake or much
 * later, when the dialog's answer arrives as a message. Privacy answers live in the process-wide
 * record of KestruneLocator, so they must be loaded before the consent step and settled before the
 * queues are filled. Either manager may be absent, and the forwarding calls check for that.
 */
#include "sdk/ads/KestrunePlugin.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "engine/DecimalText.h"
#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/Routine.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "engine/Trace.h"
#include "platform/mediation/MediationManager.h"
#include "sdk/ads/KestruneAds.h"
#include "sdk/ads/KestruneLocator.h"
#include "sdk/ads/PrivacyKeys.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/config/KestruneIDChecker.h"

namespace Kestrune {

engine::Ref<KestrunePlugin> KestrunePlugin::_instance;

namespace {

KestruneLocator::UserPrivacy& privacy() { return KestruneLocator::userPrivacyData; }

// The pairs as a map in their order; none when a name comes twice.
std::optional<Map> ToMap(const Pairs& pairs) {
  Map map;
  for (const auto& [name, value] : pairs) {
    // emplace leaves an existing key alone and reports false, so (a, 1), (b, 2), (a, 3) fails on
    // the second "a" and gives no map at all, not a partial one.
    const bool added = map.emplace(std::string(name), nlohmann::ordered_json(value)).second;
    ENGINE_FAIL_IF(!added, Error, "An item with the same key has already been added. Key: " + name, std::nullopt);
  }
  return map;
}

// An empty target list means the product analytics.
engine::Routine CallAfter(double seconds, Action action) {
  // A zero or negative delay still waits for the next frame, so the action does not run inside the
  // call that scheduled it. The action is a by-value parameter, which keeps it alive in the
  // coroutine across the wait.
  if (seconds > 0) {
    co_await engine::WaitSeconds(seconds);
  } else {
    co_await engine::NextFrame();
  }
  action();
}

template <class T>
nlohmann::ordered_json Names(const std::vector<T>* list) {
  // A null list gives an empty array, so the trace record keeps the same keys whether or not a
  // queue exists.
  auto names = nlohmann::ordered_json::array();
  if (list) {
    for (T network : *list) names.push_back(ToString(network));
  }
  return names;
}

}  // namespace

// ---- Lifecycle

void KestrunePlugin::Awake() {
  // The order matters: PreInit can run the whole start-up before it returns. By then the analytics
  // manager must be known, the recorded age loaded, and the message handler in place for the
  // dialog's answer.
  _analyticsManager = gameObject().GetComponent<IAnalyticsManager>();
  privacy().GetSaveUserData();
  RegisterMessage(kPolicyAnswerMethod, [this](const std::string& message) { OnPolicyCheckerClosed(message); });
  PreInit();
}

void KestrunePlugin::Update() {
  // There is no ads manager until Init has run, and there may be none afterwards.
  if (_adsManager) _adsManager->OnUpdate();
  if (OnUpdateEvent.HasHandlers()) OnUpdateEvent.Raise();
}

void KestrunePlugin::OnDestroy() { ClearEvents(); }

KestrunePlugin* KestrunePlugin::Instance() { return _instance.Get(); }

void KestrunePlugin::ClearProcessState() { _instance = nullptr; }

// ---- Start-up

void KestrunePlugin::PreInit() {
  // A second plugin leaves here before it subscribes to anything or starts the consent step, so
  // only the first one goes on with the start-up.
  if (KestrunePlugin* live = _instance.Get(); live && live != this) {
    runtime().Destroy(gameObject());
    return;
  }
  _instance = this;
  if (_preInited) return;
  _preInited = true;
  // Subscribing comes before the consent step because a recorded age raises OnGdprDialogClosed at
  // once, and with no subscriber the start-up would stop there. The object is also kept across
  // scene loads first, since that same raise can load the next scene.
  InitEvents();
  gameObject().DontDestroyOnLoad();
  ShowNativeAgeDialog(false);
}

void KestrunePlugin::InitEvents() {
  // Each handler lasts as long as its handle, so both handles are kept in members. The lambdas
  // hold a plain pointer to this plugin, which is why ClearEvents drops the handles on
  // destruction.
  _loadNextScene = OnGdprDialogClosed.Subscribe([this] { LoadNextScene(); });
  _newUserAnalytics = OnSetNewUser.Subscribe(
      [this](bool isNewUser, bool allowPersonalized) { AnalyticsNewUser(isNewUser, allowPersonalized); });
}

void KestrunePlugin::ClearEvents() {
  _loadNextScene.Reset();
  _newUserAnalytics.Reset();
  OnSetNewUser = {};
  OnRewardReceived = {};
  OnAgeDialogInGameClose = {};
  OnInterstitialDismissedEvent = {};
  OnImpressionTrackedEvent = {};
}

void KestrunePlugin::LoadNextScene() {
  // OnGdprDialogClosed can be raised more than once. Init calls its callback only on the run that
  // does the work, so a later raise does not load another scene.
  Init([this] { LoadSceneOnInited(); });
}

void KestrunePlugin::LoadSceneOnInited() {
  // With three scenes and scene 0 active, scene 1 is loaded; with scene 2 active, next is 3, which
  // is out of range, and nothing is loaded.
  const int next = runtime().activeSceneIndex() + 1;
  if (next < runtime().sceneCount()) runtime().LoadScene(next);
}

void KestrunePlugin::Init(const std::function<void()>& onInited) {
  if (_inited) return;
  _kestruneAds = gameObject().GetComponent<KestruneAds>();
  if (!_kestruneAds) _kestruneAds = &gameObject().AddComponent<KestruneAds>();
  // -1 means that no age is recorded. Storing 17 in its place makes the consent step treat the age
  // as known from then on, so the dialog is skipped.
  if (privacy().userAge == -1) privacy().SetUserAge(17);
  // Ads come first and set _inited, then analytics; the trace comes last because it reads the
  // queues that both steps fill. The callback follows, so the next scene starts with the managers
  // in place.
  InitAfterQueueLoaded();
  InitAnalytics();
  TraceReady();
  if (onInited) onInited();
}

void KestrunePlugin::InitAfterQueueLoaded() {
  if (_inited) return;
  InitMediationManager();
  InitAdsQueues();
  // The ad queues are filled before the manager is created. A null result is accepted: start-up
  // still counts as done, and the ad calls then do nothing or answer false.
  _adsManager = KestruneSDK::CreateAdsManager(InterstitialMinimalDelay, NativeMinimalShowRate);
  engine::Log::Info(_adsManager ? "Kestrune SDK: ads manager created" : "Kestrune SDK: no ads manager in this build");
  _inited = true;
}

void KestrunePlugin::InitMediationManager() {
  // A manager set by the scene wins over the search. When neither gives one, its settings are
  // skipped and the start-up goes on.
  if (!mediationManager) mediationManager = runtime().FindFirstActive<platform::mediation::MediationManager>();
  platform::mediation::MediationManager* manager = mediationManager.Get();
  if (!manager) return;
  manager->initializeOnStart = false;
  manager->adUnitId = IDChecker::KestruneIDChecker::GetTokenByType(IDChecker::TokenType::Mopub_interstitial);
}

void KestrunePlugin::InitAdsQueues() {
  const struct {
    const std::vector<AdNetwork>* list;
    const char* suffix;
    SettingsSDK::AdTypes type;
  } kinds[] = {
      {SettingsSDK::GetInterstitialToInitList(), "_interstitial", SettingsSDK::AdTypes::Interstitial},
      {SettingsSDK::GetRewardedToInitList(), "_rewarded", SettingsSDK::AdTypes::Rewarded},
      {SettingsSDK::GetBannerToInitList(), "_banner", SettingsSDK::AdTypes::Banner},
  };
  for (const auto& kind : kinds) {
    // A missing list costs only its own ad kind; the loop goes on with the others.
    if (!kind.list) {
      engine::Log::Error(std::string("Kestrune SDK: no default networks for ") + kind.suffix);
      continue;
    }
    for (AdNetwork network : *kind.list) {
      std::string name = ToString(network);
      // The token name is the network's name in lower case plus the suffix, so a network named
      // "Abc" is looked up as "abc_rewarded" for rewarded ads. The lambda takes unsigned char
      // because tolower is undefined for negative values. A network without a token for this kind
      // is left out of its queue.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      const std::string token = IDChecker::KestruneIDChecker::GetTokenByName(name + kind.suffix);
      if (!token.empty()) SettingsSDK::AddToAdsNetworkQueue(kind.type, network);
    }
  }
}

void KestrunePlugin::InitAnalytics() {
  // The queue is filled before the manager receives the consent value, because the manager starts
  // the networks from it.
  initAnalyticsQueue();
  if (_analyticsManager) {
    _analyticsManager->SetValues(privacy().canShowPersonalizedAds);
  } else {
    engine::Log::Info("Kestrune SDK: no analytics manager on the plugin object");
  }
}

void KestrunePlugin::initAnalyticsQueue() {
  const bool allow = privacy().canShowPersonalizedAds;
  const auto* list = SettingsSDK::GetAnalyticsToInitList();
  ENGINE_FAIL_IF(!list, Error, "Kestrune SDK: no default analytics networks");
  for (AnalyticsNetwork network : *list) {
    // Without consent only the Kestrune network is queued: a list of Amplitude and Kestrune gives
    // just Kestrune.
    if (allow || network == AnalyticsNetwork::Kestrune) SettingsSDK::AddToAnalyticsNetworkQueue(network);
  }
}

void KestrunePlugin::AnalyticsNewUser(bool isNewUser, bool allowPersonalized) {
  if (_analyticsManager) _analyticsManager->SetDelayedValues(isNewUser, allowPersonalized);
}

void KestrunePlugin::TraceReady() const {
  // Leaves early so that the lists are not turned into JSON when nobody listens.
  if (!engine::Trace::Listening()) return;
  engine::Trace::Emit("sdk_ready", {
                                       {"interstitial", Names(SettingsSDK::GetAdsNetworksQueue(SettingsSDK::AdTypes::Interstitial))},
                                       {"rewarded", Names(SettingsSDK::GetAdsNetworksQueue(SettingsSDK::AdTypes::Rewarded))},
                                       {"banner", Names(SettingsSDK::GetAdsNetworksQueue(SettingsSDK::AdTypes::Banner))},
                                       {"analytics", Names(&SettingsSDK::GetAnalyticsNetworksQueue())},
                                   });
}

// ---- Consent step

void KestrunePlugin::ShowNativeAgeDialog(bool) {
  // A user whose age is recorded is never asked again. The raise stays
  // outside the guarded part, so a failure later in the start-up is not
  // taken for a missing dialog.
  if (privacy().userAge != -1) {
    OnGdprDialogClosed.Raise();
    return;
  }
  bool failed = false;
  try {
    TryShowPolicyDialog(false);
  } catch (const std::exception& e) {
    engine::Log::Warning(std::string("Kestrune SDK: the consent dialog is not available: ") + e.what());
    failed = true;
  }
  // Without a dialog the stricter answers are stored: no personalized ads, and an EU user. The age
  // stays -1 here, and Init replaces it.
  if (!failed) return;
  privacy().SetCanShowPersonalizedAds(false);
  privacy().SetEuUser(true);
  OnGdprDialogClosed.Raise();
}

void KestrunePlugin::TryShowPolicyDialog(bool) {
  // ShowDialog dereferences this handle, so it must be set first. A failure to get the class is
  // not caught here; it goes up to ShowNativeAgeDialog, which applies the fallback answers.
  contestDialogClass.emplace(kContestDialogClass);
  // The answer comes back as a message; a dialog that cannot be shown
  // continues the start-up at once.
  ShowDialog(false, false, [this](bool) { OnGdprDialogClosed.Raise(); });
}

void KestrunePlugin::ShowDialog(bool forceAsk, bool askAge, const std::function<void(bool)>& onClose) {
  bool shown = false;
  try {
    const auto activity =
        engine::JavaClass(engine::kPlayerClassName).GetStatic<engine::JavaObject>("currentActivity");
    // The object's name and the method name tell the dialog where to send its answer. The method
    // name must stay the one registered in Awake, or the answer would not reach
    // OnPolicyCheckerClosed and the start-up would wait.
    contestDialogClass->CallStatic("showDialog", activity, forceAsk, false, SettingsSDK::GetPolicyUrl(), askAge,
                                   gameObject().name(), std::string(kPolicyAnswerMethod));
    shown = true;
  } catch (const engine::JavaException& e) {
    engine::Log::Exception(e.what(), e.StackTrace());
  }
  // onClose runs only when the dialog did not open, and outside the try block, so an exception
  // from the start-up it triggers is not logged as a dialog failure.
  if (!shown) onClose(true);
}

void KestrunePlugin::OnPolicyCheckerClosed(const std::string& message) {
  if (engine::Trace::Listening()) engine::Trace::Emit("consent", {{"what", "answer"}, {"message", message}});
  // Members are applied in order; the first that is missing or not a text
  // ends the reading (an answer may leave the age out), and the start-up goes
  // on in every case.
  const auto answer = engine::ParseJson<nlohmann::json>(message);
  // Gives none for a missing or non-text member, which ends the reading, but empty text for a JSON
  // null. Empty text lets the reading go on and leaves the stored value unchanged.
  const auto text = [&answer](const char* key) -> std::optional<std::string> {
    const auto it = answer.find(key);
    if (it == answer.end()) return std::nullopt;
    if (it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto misread = [](const std::string& what) {
    engine::Log::Warning("Kestrune SDK: the consent answer " + what);
  };
  // The steps sit in a lambda called on the spot, so that each early return ends only the reading
  // and the raise below still happens.
  [&] {
    if (!answer.is_object()) return misread("is not a JSON object; nothing of it is applied");
    const auto personalized = text("showPersonalized");
    if (!personalized) return misread("has no text \"showPersonalized\"; nothing of it is applied");
    // Only the exact text "1" is a yes; "0" or "true" stores false.
    if (!personalized->empty()) privacy().SetCanShowPersonalizedAds(*personalized == "1");
    const auto eu = text("isEuUser");
    if (!eu) return misread("has no text \"isEuUser\"; only \"showPersonalized\" is applied");
    if (!eu->empty()) privacy().SetEuUser(*eu == "1");
    const auto age = text("userAge");
    if (!age) {
      // An absent age is accepted silently, while one sent as the number 25 instead of the text
      // "25" is logged.
      if (answer.contains("userAge")) misread("has a \"userAge\" that is not a text; no age is taken from it");
      return;
    }
    // An age already recorded is not overwritten. With none recorded, "25" stores 25, while "abc"
    // logs a warning and stores -1, which Init then turns into 17.
    if (!age->empty() && privacy().userAge == -1) {
      // A 32-bit decimal integer, else -1 (no age).
      const std::optional<std::int32_t> years = engine::ParseInt32(*age);
      if (!years) misread("has a \"userAge\" that is not a whole number; no age is taken from it");
      privacy().SetUserAge(years.value_or(-1));
    }
  }();
  OnGdprDialogClosed.Raise();
}

bool KestrunePlugin::savedNeedGdprRequest() const { return engine::Prefs().GetInt(PrivacyKeys::kNeedGdprRequest, 1) == 1; }

void KestrunePlugin::savedNeedGdprRequest(bool value) {
  engine::Prefs().SetInt(PrivacyKeys::kNeedGdprRequest, value ? 1 : 0);
}

// ---- The contract

engine::Object* KestrunePlugin::GetSceneObject() { return HasObject() ? &gameObject() : nullptr; }

bool KestrunePlugin::IsInterstitialLoaded() const { return _adsManager && _adsManager->IsInterstitialLoadedMethod(); }
bool KestrunePlugin::IsRewardedVideoLoaded() const { return _adsManager && _adsManager->IsRewardedVideoLoadedMethod(); }
bool KestrunePlugin::IsRewardedVideoShowing() const {
  return _adsManager && _adsManager->IsRewardedVideoShowingMethod();
}

bool KestrunePlugin::isNewAppsFlyerUser() const {
  return engine::Prefs().GetInt(PrivacyKeys::kIsNewAppsFlyerUser, 0) == 1;
}
void KestrunePlugin::isNewAppsFlyerUser(bool value) {
  // Only true is written, so a user once marked as new stays marked in the preferences.
  if (value) engine::Prefs().SetInt(PrivacyKeys::kIsNewAppsFlyerUser, 1);
}

void KestrunePlugin::DisableAds() {
  if (_adsManager) _adsManager->DisableInterstitialAds();
}

void KestrunePlugin::SetOptOut(bool allowCollectData) {
  privacy().SetCanShowPersonalizedAds(false);
  if (_analyticsManager) _analyticsManager->SetOptOut(allowCollectData);
}

void KestrunePlugin::SetUserNew(bool isNewUser, bool allowPersonalized) {
  isNewAppsFlyerUser(isNewUser);
  // Handlers get the stored flag, not the argument: after a call with true, a later call with
  // false still raises true.
  if (OnSetNewUser.HasHandlers()) OnSetNewUser.Raise(isNewAppsFlyerUser(), allowPersonalized);
}

void KestrunePlugin::ShowInterstitial() {
  if (_adsManager) _adsManager->ShowInterstitial();
}

void KestrunePlugin::ShowRewardedVideoAd(Action onWatchCompleted, Action onClose) {
  // Without an ads manager neither callback is called.
  if (_adsManager) _adsManager->ShowRewarded(std::move(onWatchCompleted), std::move(onClose));
}

void KestrunePlugin::ExecuteWithDelay(float delaySeconds, Action callback) {
  // An empty callback is dropped here, because calling an empty std::function throws.
  if (!callback) return;
  StartRoutine(CallAfter(delaySeconds, std::move(callback)));
}

void KestrunePlugin::SetUserProperties(const Map& properties) {
  if (_analyticsManager) _analyticsManager->SetUserProperties(properties);
}

void KestrunePlugin::SetUserProperties(const Pairs& properties) {
  // Empty pairs send nothing, and a repeated name drops the whole set; an empty Map, by contrast,
  // is passed on.
  if (properties.empty()) return;
  if (auto map = ToMap(properties)) SetUserProperties(*map);
}

void KestrunePlugin::SetCustomerUserID(const std::string& id, AnalyticsNetwork network) {
  if (_analyticsManager) _analyticsManager->SetCustomerUserID(id, network);
}

void KestrunePlugin::SendAnalyticsEvent(const AnalyticsEvent& event) {
  // Declared at function level because parameters points into it until the manager's call below
  // returns.
  std::optional<Map> fromPairs;
  EventParameters parameters = event.parameters;
  if (parameters.pairs) {
    if (parameters.pairs->empty()) return;
    fromPairs = ToMap(*parameters.pairs);
    if (!fromPairs) return;
    parameters = {{}, &*fromPairs};
  }
  if (!_analyticsManager) return;
  static constexpr AnalyticsNetwork kDefaultTarget = AnalyticsNetwork::Amplitude;
  const auto targets = event.targets.empty() ? std::span<const AnalyticsNetwork>(&kDefaultTarget, 1) : event.targets;
  // The table pointer counts as true when set. So the single pair ("level", 3) sent unforced and
  // without targets goes to Amplitude as a one-entry table with forced true, while an event with
  // texts keeps its own flag.
  _analyticsManager->SendAnalyticsEvent({event.name, parameters, targets, event.forced || parameters.table});
}

void KestrunePlugin::CallOnImpressionDataUpdate(const std::string& adUnitFormat, const std::string& networkName,
                                                double revenue, const std::string& currency, const std::string& title,
                                                const std::string& impressionJson) {
  if (engine::Trace::Listening()) {
    engine::Trace::Emit("impression", {{"format", adUnitFormat},
                                       {"network", networkName},
                                       {"revenue", revenue},
                                       {"currency", currency},
                                       {"title", title}});
  }
  // Subscribers hear of the impression before the analytics manager does, and they alone receive
  // the full impression JSON.
  if (OnImpressionTrackedEvent.HasHandlers()) {
    OnImpressionTrackedEvent.Raise(adUnitFormat, networkName, revenue, currency, title, impressionJson);
  }
  if (_analyticsManager) _analyticsManager->ImpressionLevelTrackRevenue(networkName, revenue, currency, title, "impression");
}

// KestruneAds is attached in Init, so until then the answer is empty text.
std::string KestrunePlugin::GetUserIds() { return _kestruneAds ? _kestruneAds->GetUserIds() : std::string(); }

std::string KestrunePlugin::GetReferrer() { return _kestruneAds ? _kestruneAds->GetReferrer() : std::string(); }

void KestrunePlugin::CallOnRewardReceived() {
  if (OnRewardReceived.HasHandlers()) OnRewardReceived.Raise();
}

void KestrunePlugin::CallOnInterstitialDismissedEvent() {
  if (OnInterstitialDismissedEvent.HasHandlers()) OnInterstitialDismissedEvent.Raise();
}

// Runs the consent step again. With an age recorded this only raises OnGdprDialogClosed, and once
// the start-up is done Init returns at once, so no scene is loaded.
void KestrunePlugin::CallOnAgeDialogClose() { ShowNativeAgeDialog(false); }

}  // namespace Kestrune

/*
 * Simulates an ad mediation SDK from an AdDemand: fills, delays and revenue are drawn at random
 * instead of fetched. Work is queued with Schedule and run by RunDueTasks from the runtime's frame
 * service; events for the game go through Send, which may delay or repeat them. Each format and
 * unit has a slot that goes from Idle through Loading to Ready and back, and its generation number
 * tells a timer that its load is over. Units must be registered and initialisation finished before
 * Request can load, and Show needs a Ready slot.
 */
#include "platform/mediation/MediationSdk.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/Installed.h"
#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "engine/Trace.h"

namespace platform::mediation {
namespace {

// Preference that holds the consent answer: 1 for given, 0 for refused, absent while there is
// none.
constexpr const char* kConsentKey = "MediationSdk.consent";
constexpr const char* kNoFill = "NO_FILL";
constexpr double kConsentDialogLoadSeconds = 0.3;
constexpr double kImpressionAfterSeconds = 0.1;

void TraceSdk(const char* what) {
  if (engine::Trace::Listening()) engine::Trace::Emit("mediation", {{"what", what}});
}

}  // namespace

MediationSdk& MediationSdk::Instance() { return engine::Installed<MediationSdk>::Get("MediationSdk"); }

// ---- Set-up

void MediationSdk::AttachTo(engine::Runtime& runtime) {
  // Drops an earlier subscription first and lifts its cover while the old runtime is still known.
  Detach();
  // The callback owns this token and attachment_ only watches it. Once the runtime lets go of the
  // callback the token expires, which tells the other methods not to touch runtime_ any more.
  auto attachment = std::make_shared<int>(0);
  attachment_ = attachment;
  runtime_ = &runtime;
  service_ = runtime.SubscribeFrameService(
      [this, attachment] {
        // The same attachment, compared without taking a reference.
        if (!attachment_.owner_before(attachment) && !attachment.owner_before(attachment_)) RunDueTasks();
        // Hands the runtime the time of the earliest task still waiting, which RunDueTasks has
        // just brought up to date.
        return nextDue_;
      },
      wake_);
}

void MediationSdk::Detach() {
  // Must come first, since Cover reaches the runtime through the two members cleared next. Queued
  // tasks and slots are kept.
  Cover(false);
  runtime_ = nullptr;
  attachment_.reset();
  service_.Reset();
}

void MediationSdk::SetDemand(std::optional<AdDemand> demand, std::string source) {
  demand_ = std::move(demand);
  demandSource_ = std::move(source);
  demandError_.clear();
}

void MediationSdk::LoadDemand(const std::string& path) {
  engine::Result<AdDemand> result = LoadAdDemandFile(path);
  if (!result) {
    engine::Log::Error(result.Error() + "; the mediation SDK serves no ads");
    SetDemand(std::nullopt, path);
    // Set after SetDemand, which clears the error text. Without a demand, requests for registered
    // units are answered with NO_FILL.
    demandError_ = result.Error();
    return;
  }
  SetDemand(std::move(result).Value(), path);
}

double MediationSdk::Now() const {
  // Without a live runtime the clock reads 0, so a task scheduled then is due at its bare delay.
  if (runtime_ && !attachment_.expired()) return runtime_->time().unscaledTime;
  return 0.0;
}

void MediationSdk::Info(const std::string& line) const {
  if (configuration_.logLevel != LogLevel::None) engine::Log::Info("MediationSdk: " + line);
}

// ---- Tasks and events

void MediationSdk::Schedule(double due, std::function<void()> task) {
  // The warning comes once; the task is queued all the same and waits for a runtime.
  if ((!runtime_ || attachment_.expired()) && !warnedDetached_) {
    warnedDetached_ = true;
    engine::Log::Warning("MediationSdk: not attached to a runtime; its events wait");
  }
  // The sequence number keeps tasks with the same due time in the order they were scheduled.
  tasks_.push_back({due, nextSequence_++, std::move(task)});
  // A wake is needed only when the new task is earlier than the rest. With nextDue_ at 2.0, a task
  // due at 3.0 wakes nobody.
  if (due < nextDue_) {
    nextDue_ = due;
    wake_.Wake();
  }
}

void MediationSdk::RunDueTasks() {
  if (!runtime_ || attachment_.expired()) return;
  const double now = runtime_->time().unscaledTime;
  if (now < nextDue_) return;
  // Only what was queued before this pass runs now; whatever it queues waits
  // for a later frame.
  const std::uint64_t end = nextSequence_;
  // Due tasks are moved out before the first one runs, because a running task may call Schedule,
  // which appends to tasks_ and would invalidate the iterator.
  std::vector<Task> due;
  // Rebuilt from the tasks that stay. At time 5 with tasks due at 4, 5 and 7, two run and nextDue_
  // becomes 7; a task they queue for time 5 lowers it again and runs in the next pass.
  nextDue_ = std::numeric_limits<double>::infinity();
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->due <= now && it->sequence < end) {
      due.push_back(std::move(*it));
      it = tasks_.erase(it);
    } else {
      nextDue_ = std::min(nextDue_, it->due);
      ++it;
    }
  }
  std::sort(due.begin(), due.end(),
            [](const Task& a, const Task& b) { return a.due != b.due ? a.due < b.due : a.sequence < b.sequence; });
  for (auto& task : due) {
    engine::Log::Guard("MediationSdk event", task.run);
  }
}

// Every draw advances the generator, so an added or reordered draw changes the values that later
// decisions get.
float MediationSdk::Draw() {
  if (runtime_ && !attachment_.expired()) return runtime_->random().Value();
  return fallbackRandom_.Value();
}

// Queues an event and never raises it inside the call, so a caller finishes its own changes before
// a handler runs. The channel is the unit id for ad events and empty for events of the SDK as a
// whole.
void MediationSdk::Send(const std::string& channel, std::function<void()> raise) {
  const Faults* faults = demand_ ? &demand_->faults : nullptr;
  double due = Now();
  // A share of 0 is tested first, so a fault that is switched off uses up no draw.
  if (faults && faults->lateShare > 0 && Draw() < faults->lateShare) {
    due += faults->lateMinSeconds + Draw() * (faults->lateMaxSeconds - faults->lateMinSeconds);
  }
  // A late event holds up what follows on its channel: late, never reordered.
  double& last = channelDue_[channel];
  // If an event at time 10 is held until 13, one sent on the same channel at 11 is also due at 13
  // and runs second by its sequence number.
  due = std::max(due, last);
  Schedule(due, raise);
  if (faults && faults->duplicateShare > 0 && Draw() < faults->duplicateShare) {
    // The copy follows 0.05 to 0.55 seconds after the first.
    due += 0.05 + Draw() * 0.5;
    Schedule(due, std::move(raise));
  }
  // Holds the time of the copy if there was one, so later events on the channel wait for that too.
  last = due;
}

void MediationSdk::TraceAd(AdFormat format, const char* what, const std::string& unit, const std::string& network,
                           const std::string& error) const {
  if (!engine::Trace::Listening()) return;
  nlohmann::ordered_json fields{
      {"format", AdFormatName(format)}, {"what", what}, {"unit", unit}, {"network", network}};
  if (!error.empty()) fields["error"] = error;
  engine::Trace::Emit("ad", fields);
}

// The handler is given the unit id as an argument because the same event may also go out under the
// other unit's id. That extra event has its own channel and its own draws for delay and
// repetition.
void MediationSdk::SendForUnit(const std::string& unit, std::function<void(const std::string& unit)> raise) {
  Send(unit, [raise, unit] { raise(unit); });
  const Faults* faults = demand_ ? &demand_->faults : nullptr;
  if (faults && faults->otherUnitShare > 0 && Draw() < faults->otherUnitShare) {
    Send(faults->otherUnitId, [raise, other = faults->otherUnitId] { raise(other); });
  }
}

void MediationSdk::SendAdEvent(AdFormat format, const char* what, const std::string& unit, const std::string& network,
                               std::function<void(const std::string& unit)> raise, const std::string& error) {
  // Traced on delivery, so the trace shows repeated and foreign events as well, in the order they
  // are raised. The text behind what is captured as a bare pointer and must outlive the queue, as
  // a literal does.
  SendForUnit(unit, [this, format, what, network, error, raise](const std::string& to) {
    TraceAd(format, what, to, network, error);
    raise(to);
  });
}

void MediationSdk::RaiseFailed(AdFormat format, const std::string& unit, const std::string& error) {
  SendAdEvent(
      format, "failed", unit, "",
      [this, format, error](const std::string& to) {
        if (format == AdFormat::Interstitial) {
          InterstitialFailed.Raise(to, error);
        } else {
          RewardedFailed.Raise(to, error);
        }
      },
      error);
}

void MediationSdk::RaiseExpired(AdFormat format, const std::string& unit) {
  SendAdEvent(format, "expired", unit, "", [this, format](const std::string& to) {
    // The format picks the event, while the unit comes from the argument, which can be the other
    // unit's id.
    if (format == AdFormat::Interstitial) {
      InterstitialExpired.Raise(to);
    } else {
      RewardedExpired.Raise(to);
    }
  });
}

// ---- Consent

std::optional<bool> MediationSdk::consentAnswer() const {
  // -1 stands for no answer yet; a stored value other than 1 or -1 reads as a refusal.
  const int stored = engine::Prefs().GetInt(kConsentKey, -1);
  if (stored == -1) return std::nullopt;
  return stored == 1;
}

bool MediationSdk::ShouldShowConsentDialog() const {
  // The answer is kept in the preferences, so once given it also stops the dialog in later runs.
  return demand_ && demand_->consentDialogOnFirstRun && !consentAnswer();
}

void MediationSdk::LoadConsentDialog() {
  if (consentDialogLoaded_) return;
  Schedule(Now() + kConsentDialogLoadSeconds, [this] {
    // Set before the event is queued, so a handler of ConsentDialogLoaded can show the dialog
    // straight away.
    consentDialogLoaded_ = true;
    Send("", [this] {
      TraceSdk("consent_dialog_loaded");
      ConsentDialogLoaded.Raise();
    });
  });
}

void MediationSdk::ShowConsentDialog() {
  ENGINE_FAIL_IF(!consentDialogLoaded_, Warning, "MediationSdk: the consent dialog is not loaded yet");
  if (consentDialogOpen_) return;
  consentDialogOpen_ = true;
  Info("consent dialog shown");
  // With nobody to press a button the dialog answers itself after a delay; otherwise it stays open
  // until AnswerConsentDialog is called.
  if (!userCloses_) {
    const bool answer = demand_ ? demand_->headlessConsentAnswer : true;
    const double after = demand_ ? demand_->headlessConsentAfterSeconds : 1.0;
    Schedule(Now() + after, [this, answer] { AnswerConsentDialog(answer); });
  }
}

void MediationSdk::AnswerConsentDialog(bool personalisedAllowed) {
  // An answer without an open dialog is ignored, so a timed answer that comes after another one
  // does not overwrite it.
  if (!consentDialogOpen_) return;
  consentDialogOpen_ = false;
  // Stored before the event is queued, so its handlers already read the new answer.
  engine::Prefs().SetInt(kConsentKey, personalisedAllowed ? 1 : 0);
  Info(std::string("consent ") + (personalisedAllowed ? "given" : "refused"));
  Send("", [this] {
    TraceSdk("consent_dialog_dismissed");
    ConsentDialogDismissed.Raise();
  });
}

// ---- Initialisation

void MediationSdk::InitializeSdk(const SdkConfiguration& configuration) {
  // Only the first call counts, even while initialisation is still running.
  if (state_ != State::NotInitialised) {
    Info("already initialising; the new configuration is ignored");
    return;
  }
  configuration_ = configuration;
  state_ = State::Initialising;
  if (!configuration.adUnitId.empty() &&
      std::find(knownUnits_.begin(), knownUnits_.end(), configuration.adUnitId) == knownUnits_.end()) {
    knownUnits_.push_back(configuration.adUnitId);
  }
  Info("initialising with ad unit " + configuration.adUnitId +
       (configuration.NonPersonalisedAds() ? " (non-personalised ads)" : ""));
  // The state then stays Initialising, and later requests fail with SDK_NOT_INITIALISED.
  if (demand_ && demand_->faults.neverInitialises) return;
  const double after = demand_ ? demand_->initSeconds : 0.5;
  Schedule(Now() + after, [this] {
    // The state changes before the event goes out, so requests are accepted even while a
    // late-event fault holds SdkInitialized back.
    state_ = State::Initialised;
    Info("initialised");
    Send("", [this, unit = configuration_.adUnitId] {
      TraceSdk("initialised");
      SdkInitialized.Raise(unit);
    });
  });
}

// Registers the units without loading anything; Request refuses a unit that is not on this list.
void MediationSdk::LoadInterstitialAdapters(const std::vector<std::string>& adUnitIds) {
  for (const auto& unit : adUnitIds) {
    if (std::find(knownUnits_.begin(), knownUnits_.end(), unit) == knownUnits_.end()) knownUnits_.push_back(unit);
  }
}

void MediationSdk::LoadRewardedAdapters(const std::vector<std::string>& adUnitIds) {
  // Both formats share one list, so a unit registered for one can be requested for the other.
  LoadInterstitialAdapters(adUnitIds);
}

// ---- Loading

bool MediationSdk::NoFillWindowOpen() const {
  if (!demand_) return false;
  const double now = Now();
  // The start counts and the end does not: a window from 10 to 20 is open at 10 and closed at 20.
  return std::any_of(demand_->faults.noFill.begin(), demand_->faults.noFill.end(),
                     [now](const TimeWindow& w) { return now >= w.from && now < w.to; });
}

std::string MediationSdk::PickNetwork(const UnitDemand& demand) {
  double total = 0;
  for (const auto& entry : demand.networks) total += entry.second;
  // With weights 3 and 1, a draw of 0.8 gives 3.2. That is not below 3, so 3 is taken off, and 0.2
  // is below 1: the second network wins.
  double pick = Draw() * total;
  for (const auto& [name, weight] : demand.networks) {
    if (pick < weight) return name;
    pick -= weight;
  }
  // Reached when rounding or a draw of 1 leaves pick just past the last weight.
  return demand.networks.back().first;
}

void MediationSdk::RequestInterstitial(const std::string& adUnitId, const std::string&, const std::string&) {
  Request(AdFormat::Interstitial, adUnitId);
}

void MediationSdk::RequestRewarded(const std::string& adUnitId, const std::vector<MediatedNetwork>*,
                                   const std::string&, const std::string&, double, double, const std::string&) {
  Request(AdFormat::Rewarded, adUnitId);
}

// Refusals are answered with a failed event, not a return value, and leave the slots untouched.
void MediationSdk::Request(AdFormat format, const std::string& adUnitId) {
  TraceAd(format, "request", adUnitId, "");
  if (state_ != State::Initialised) {
    RaiseFailed(format, adUnitId, "SDK_NOT_INITIALISED");
    return;
  }
  if (std::find(knownUnits_.begin(), knownUnits_.end(), adUnitId) == knownUnits_.end()) {
    RaiseFailed(format, adUnitId, "ADAPTER_NOT_FOUND: ad unit '" + adUnitId + "' was not initialised");
    return;
  }
  Slot& slot = slots_[{format, adUnitId}];
  // One request at a time per unit: the outstanding one answers.
  if (slot.state == SlotState::Loading) return;
  // A new request also gives up an ad that was Ready. The raised generation makes that ad's expiry
  // timer do nothing.
  slot.state = SlotState::Loading;
  slot.network.clear();
  const std::uint64_t generation = ++slot.generation;
  // A unit without demand keeps fill at false and is answered with NO_FILL after 0.5 seconds.
  const UnitDemand* demand = demand_ ? demand_->Find(adUnitId) : nullptr;
  double latency = 0.5;
  bool fill = false;
  std::string network;
  if (demand) {
    // With latencies from 0.5 to 2.0, a draw of 0.4 gives 0.5 + 0.4 * 1.5 = 1.1 seconds. Fill and
    // network are settled now too and travel with the task.
    latency = demand->minLatency + Draw() * (demand->maxLatency - demand->minLatency);
    fill = Draw() < demand->fillRate;
    if (fill) network = PickNetwork(*demand);
  }
  Schedule(Now() + latency, [this, key = SlotKey{format, adUnitId}, generation, fill, network] {
    ResolveLoad(key, generation, fill, network);
  });
}

void MediationSdk::ResolveLoad(const SlotKey& key, std::uint64_t generation, bool fill, std::string network) {
  Slot& slot = slots_[key];
  // The answer counts only for the load that asked for it.
  if (slot.generation != generation || slot.state != SlotState::Loading) return;
  const auto& [format, unit] = key;
  // The no-fill fault counts when the answer comes.
  if (!fill || NoFillWindowOpen()) {
    // Idle again before the event is queued, so a handler of the failure can request anew.
    slot.state = SlotState::Idle;
    RaiseFailed(format, unit, kNoFill);
    return;
  }
  const UnitDemand* demand = demand_->Find(unit);
  slot.state = SlotState::Ready;
  slot.network = network;
  slot.readySince = Now();
  slot.expiresAt = slot.readySince + demand->expirySeconds;
  // An ad loaded at 12 with an expiry of 1800 seconds gets this call at 1812. The generation lets
  // Expire skip an ad that was shown or replaced meanwhile.
  Schedule(slot.expiresAt, [this, key, generation] { Expire(key, generation); });
  SendAdEvent(format, "loaded", unit, network, [this, format = format](const std::string& to) {
    if (format == AdFormat::Interstitial) {
      InterstitialLoaded.Raise(to);
    } else {
      RewardedLoaded.Raise(to);
    }
  });
}

void MediationSdk::Expire(const SlotKey& key, std::uint64_t generation) {
  Slot& slot = slots_[key];
  if (slot.generation != generation || slot.state != SlotState::Ready) return;
  slot.state = SlotState::Idle;
  ++slot.generation;
  RaiseExpired(key.first, key.second);
}

// ---- Showing

bool MediationSdk::ShowInterstitial(const std::string& adUnitId) { return Show(AdFormat::Interstitial, adUnitId); }

bool MediationSdk::ShowRewarded(const std::string& adUnitId, const std::string&) {
  return Show(AdFormat::Rewarded, adUnitId);
}

// Puts a Ready ad on screen and uses up its slot. True means it is showing; its later events
// arrive through the queue.
bool MediationSdk::Show(AdFormat format, const std::string& adUnitId) {
  ENGINE_FAIL_IF(onScreen_, Warning,
                 std::string("MediationSdk: another ad is on screen; the ") + AdFormatName(format) + " of " +
                     adUnitId + " is not shown",
                 false);
  auto it = slots_.find({format, adUnitId});
  if (it == slots_.end() || it->second.state != SlotState::Ready) {
    // The caller takes an ad for loaded that can no longer be shown.
    engine::Log::Warning(std::string("MediationSdk: no ") + AdFormatName(format) + " ready for " + adUnitId);
    // While a load is running its own answer will follow. In the other cases the expired event
    // tells the caller that the ad it counted on is gone.
    if (it == slots_.end() || it->second.state != SlotState::Loading) RaiseExpired(format, adUnitId);
    return false;
  }
  Slot& slot = it->second;
  const UnitDemand* demand = demand_ ? demand_->Find(adUnitId) : nullptr;
  OnScreen ad;
  ad.format = format;
  ad.adUnitId = adUnitId;
  ad.network = slot.network;
  ad.startedAt = Now();
  ad.showSeconds = demand ? demand->showSeconds : 5.0;
  // An ad can be shown once. The slot is free for a new request while this one is still on screen.
  slot.state = SlotState::Idle;
  ++slot.generation;
  onScreen_ = ad;
  // An ad that waits for the player's close covers the game until then.
  if (userCloses_) Cover(true);
  ++showCount_;
  const std::uint64_t show = ++showSerial_;
  Info(std::string(AdFormatName(format)) + " from " + ad.network + " on screen");
  // Queued directly and not through Send, so the fault modes do not touch this trace line.
  Schedule(Now(), [this, format, adUnitId, network = ad.network] { TraceAd(format, "shown", adUnitId, network); });
  if (demand) {
    // Consent and revenue are fixed at the start of the show; the event follows 0.1 seconds later,
    // even if the ad has been closed by then.
    ImpressionData impression = MakeImpression(format, adUnitId, ad.network, *demand);
    Schedule(Now() + kImpressionAfterSeconds, [this, impression] {
      SendForUnit(impression.adUnitId,
                  [this, impression](const std::string& to) { ImpressionTracked.Raise(to, impression); });
    });
  }
  Schedule(ad.startedAt + ad.showSeconds, [this, show] { EndOfShow(show); });
  return true;
}

void MediationSdk::EndOfShow(std::uint64_t show) {
  // If show 1 is closed early and show 2 begins, the timer of show 1 still fires, finds
  // showSerial_ at 2 and leaves the new ad alone.
  if (!onScreen_ || show != showSerial_) return;
  if (onScreen_->format == AdFormat::Rewarded && !onScreen_->rewardGranted) {
    // Rewards are given only here, so a rewarded ad closed before its length has run earns none.
    // The reward is queued before Close queues its event on the same channel, so it arrives first.
    onScreen_->rewardGranted = true;
    SendAdEvent(AdFormat::Rewarded, "reward", onScreen_->adUnitId, onScreen_->network,
                [this](const std::string& to) { RewardedReceivedReward.Raise(to, "coins", 1.0f); });
  }
  if (!userCloses_) Close();
}

void MediationSdk::Cover(bool covered) {
  if (runtime_ && !attachment_.expired()) runtime_->SetCovered(covered);
}

double MediationSdk::AdElapsed() const { return onScreen_ ? Now() - onScreen_->startedAt : 0.0; }

bool MediationSdk::CloseAd() {
  if (!onScreen_) return false;
  // The small allowance absorbs rounding in the clock: 4.9999999999 of 5 seconds counts as ended.
  const bool ended = AdElapsed() + 1e-9 >= onScreen_->showSeconds;
  // An interstitial must run its full length, while a rewarded ad may be closed early.
  if (!ended && onScreen_->format == AdFormat::Interstitial) return false;
  Close();
  return true;
}

void MediationSdk::Close() {
  // Needs an ad on screen. It is copied because the reset destroys it before its event is built.
  const OnScreen ad = *onScreen_;
  onScreen_.reset();
  Cover(false);
  if (ad.format == AdFormat::Interstitial) {
    SendAdEvent(AdFormat::Interstitial, "dismissed", ad.adUnitId, ad.network,
                [this](const std::string& to) { InterstitialDismissed.Raise(to); });
  } else {
    SendAdEvent(AdFormat::Rewarded, "closed", ad.adUnitId, ad.network,
                [this](const std::string& to) { RewardedClosed.Raise(to); });
  }
}

ImpressionData MediationSdk::MakeImpression(AdFormat format, const std::string& unit, const std::string& network,
                                            const UnitDemand& demand) {
  ImpressionData data;
  data.adUnitId = unit;
  data.adUnitFormat = format == AdFormat::Interstitial ? "Interstitial" : "Rewarded Video";
  data.currency = demand.currency;
  data.networkName = network;
  // Only a stored refusal counts here; no answer yet leaves ads personalised unless the
  // configuration says otherwise.
  const bool refused = consentAnswer() == std::optional<bool>(false);
  data.personalised = !configuration_.NonPersonalisedAds() && !refused;
  if (!(demand.withoutRevenue > 0 && Draw() < demand.withoutRevenue)) {
    const double revenue = demand.minRevenue + Draw() * (demand.maxRevenue - demand.minRevenue);
    // Rounded to millionths: 0.0123456 becomes 0.012346. When the record carries no revenue the
    // field stays unset and the JSON below holds null.
    data.publisherRevenue = std::round(revenue * 1e6) / 1e6;
  }
  nlohmann::ordered_json json{
      {"impression_id", "imp-" + std::to_string(++impressionSerial_)},
      {"adunit_id", unit},
      {"adunit_format", *data.adUnitFormat},
      {"currency", data.currency},
      {"publisher_revenue", data.publisherRevenue ? nlohmann::ordered_json(*data.publisherRevenue) : nullptr},
      {"network_name", network},
      {"personalised", data.personalised},
      {"npa", data.personalised ? "0" : "1"},
  };
  data.JsonRepresentation = engine::ToJsonText(json);
  return data;
}

// ---- Inspection

const char* MediationSdk::StateName(State state) {
  switch (state) {
    case State::NotInitialised: return "not initialised";
    case State::Initialising: return "initialising";
    case State::Initialised: return "initialised";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

std::vector<MediationSdk::SlotStatus> MediationSdk::Slots() const {
  std::vector<SlotStatus> out;
  for (const auto& [key, slot] : slots_) {
    // These are copies. An Idle slot is listed too and may still show the network and times of its
    // last ad.
    out.push_back({key.first, key.second, slot.state, slot.network, slot.readySince, slot.expiresAt});
  }
  return out;
}

// ---- Types

const char* AdFormatName(AdFormat format) { return format == AdFormat::Interstitial ? "interstitial" : "rewarded"; }

std::optional<std::string> MediatedNetwork::Get(const std::string& key) const {
  // The first entry with the key wins if it occurs twice.
  for (const auto& [k, v] : configuration) {
    if (k == key) return v;
  }
  return std::nullopt;
}

bool SdkConfiguration::NonPersonalisedAds() const {
  // One network with "npa" set to "1" is enough. A network without the key compares as unequal and
  // does not count.
  return std::any_of(mediatedNetworks.begin(), mediatedNetworks.end(),
                     [](const MediatedNetwork& n) { return n.Get("npa") == std::optional<std::string>("1"); });
}

}  // namespace platform::mediation

/*
 * Builds a list of registered back-ends from the settings' queues and passes user data, events and
 * revenue on to them. SetValues fills the list from the main queue and moves AppsFlyer to the
 * delayed queue, which SetDelayedValues works through later. What is sent before a back-end is
 * registered does not reach it, as nothing is stored for later. SetOptOut alone goes by the queue
 * instead of the list. Back-ends come from source_, by default the process-wide factory, so
 * another manager may already have initialised them.
 */
#include "sdk/analytics/AnalyticsManager.h"

#include <algorithm>
#include <utility>

#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/Trace.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/analytics/AbstractAnalyticsWithImpressionLevel.h"
#include "sdk/analytics/AnalyticsFactory.h"

namespace Kestrune::Analytics {
namespace {

using engine::Json;

// Traces a call on a back-end; args builds the JSON array of its arguments
// only while someone listens.
template <class Args>
void Traced(const AbstractAnalytics& backend, const char* op, Args&& args) {
  if (!engine::Trace::Listening()) return;
  engine::Trace::Emit("analytics_call", Json{{"network", ToString(backend.GetType())}, {"op", op}, {"args", args()}});
}

// An absent text becomes the word "Null", while an empty one stays empty. The static string lets
// both branches return a reference; the result must not outlive the optional passed in.
const std::string& OrNull(const std::optional<std::string>& text) {
  static const std::string null = "Null";
  return text ? *text : null;
}

}  // namespace

AnalyticsManager::AnalyticsManager() : AnalyticsManager(&AnalyticsFactory::GetWrapperFor) {}

AnalyticsManager::AnalyticsManager(WrapperSource source) : source_(std::move(source)) {}

std::shared_ptr<AbstractAnalytics> AnalyticsManager::WrapperFor(AnalyticsNetwork network) {
  // An empty source_ counts as having no back-end: the error is logged and callers skip the
  // network.
  auto backend = source_ ? source_(network) : nullptr;
  if (!backend) engine::Log::Error("Analytics network " + ToString(network) + " error: unable to get wrapper.");
  return backend;
}

// Compares objects, not networks, so networks that share the do-nothing back-end count as one.
bool AnalyticsManager::IsRegistered(const AbstractAnalytics* backend) const {
  return std::any_of(analyticsNetworksWrappers_.begin(), analyticsNetworksWrappers_.end(),
                     [backend](const auto& registered) { return registered.get() == backend; });
}

// A back-end listed twice would receive every event and revenue twice.
void AnalyticsManager::Register(const std::shared_ptr<AbstractAnalytics>& backend) {
  if (!IsRegistered(backend.get())) analyticsNetworksWrappers_.push_back(backend);
}

void AnalyticsManager::SetValues(bool allowPersonalized) {
  // A copy: the walk appends to the delayed queue, never to this one.
  const std::vector<AnalyticsNetwork> queue = SettingsSDK::GetAnalyticsNetworksQueue();
  for (const AnalyticsNetwork network : queue) {
    const auto backend = WrapperFor(network);
    if (!backend) continue;
    // Only queued here, neither initialised nor registered: SetDelayedValues does both, once
    // isNewUser is known. The networks handled below get false for it.
    if (network == AnalyticsNetwork::AppsFlyer) {
      SettingsSDK::AddToDelayedAnalyticsNetworkQueue(AnalyticsNetwork::AppsFlyer);
      continue;
    }
    // A back-end that is already initialised skips Init but is still registered with this manager.
    if (!backend->isInited()) {
      Traced(*backend, "Init", [&] { return Json::array({allowPersonalized, false}); });
      backend->Init(allowPersonalized, false);
    }
    Register(backend);
  }
}

void AnalyticsManager::SetDelayedValues(bool isNewUser, bool allowPersonalized) {
  const std::vector<AnalyticsNetwork> queue = SettingsSDK::GetAnalyticsDelayedNetworksQueue();
  for (const AnalyticsNetwork network : queue) {
    const auto backend = WrapperFor(network);
    // Skips repeated entries and whatever SetValues has registered. With the default factory,
    // AppsFlyer resolves to the do-nothing back-end, so it is skipped when another such network
    // came first.
    if (!backend || IsRegistered(backend.get())) continue;
    // Registered before Init, unlike in SetValues, so a call made to this manager while Init runs
    // already reaches the back-end.
    analyticsNetworksWrappers_.push_back(backend);
    if (!backend->isInited()) {
      Traced(*backend, "Init", [&] { return Json::array({allowPersonalized, isNewUser}); });
      backend->Init(allowPersonalized, isNewUser);
    }
  }
}

// Despite the name, true means that collecting is allowed. Walking the main queue also reaches
// back-ends that are not registered, such as one still waiting in the delayed queue.
void AnalyticsManager::SetOptOut(bool allowCollectData) {
  const std::vector<AnalyticsNetwork> queue = SettingsSDK::GetAnalyticsNetworksQueue();
  for (const AnalyticsNetwork network : queue) {
    const auto backend = WrapperFor(network);
    if (!backend) continue;
    Traced(*backend, "SetCollectDataAvailable", [&] { return Json::array({allowCollectData}); });
    backend->SetCollectDataAvailable(allowCollectData);
  }
}

void AnalyticsManager::SetUserProperties(const Map& dict) {
  // The index and the copied shared_ptr keep this walk valid if a back-end's call leads to a new
  // registration and the vector reallocates. The size is read again on each pass, so the newcomer
  // is visited too.
  for (std::size_t i = 0; i < analyticsNetworksWrappers_.size(); ++i) {
    const auto backend = analyticsNetworksWrappers_[i];
    Traced(*backend, "SetUserProperties", [&] { return Json::array({Json(dict)}); });
    backend->SetUserProperties(dict);
  }
}

void AnalyticsManager::SetCustomerUserID(const std::string& id, AnalyticsNetwork targetNetwork) {
  for (std::size_t i = 0; i < analyticsNetworksWrappers_.size(); ++i) {
    const auto backend = analyticsNetworksWrappers_[i];
    // Without a registered back-end of this type the id is dropped silently.
    if (backend->GetType() != targetNetwork) continue;
    Traced(*backend, "SetCustomerUserID", [&] { return Json::array({id}); });
    backend->SetCustomerUserID(id);
  }
}

void AnalyticsManager::SendAnalyticsEvent(const AnalyticsEvent& event) {
  const EventParameters& parameters = event.parameters;
  // Gives the name first, then the table as one element or each text as its own: ["start", "a",
  // "b"] for two texts. Traced runs it only while someone listens, so it costs nothing otherwise.
  const auto args = [&] {
    Json array = Json::array({event.name});
    if (parameters.table) {
      array.push_back(Json(*parameters.table));
    } else {
      for (const std::string& text : parameters.texts) array.push_back(text);
    }
    return array;
  };
  // Delivery follows the order of the event's targets. A target listed twice is sent to twice, and
  // one with no registered back-end is passed over without a log line.
  for (const AnalyticsNetwork target : event.targets) {
    for (std::size_t i = 0; i < analyticsNetworksWrappers_.size(); ++i) {
      const auto& backend = analyticsNetworksWrappers_[i];
      if (backend->GetType() != target) continue;
      Traced(*backend, "SendEvent", args);
      backend->SendEvent(event.name, parameters);
    }
  }
}

void AnalyticsManager::ImpressionLevelTrackRevenue(const Text& item, double revenue, const Text& currency,
                                                   const Text& title, const Text& category) {
  for (std::size_t i = 0; i < analyticsNetworksWrappers_.size(); ++i) {
    // The cast picks out the back-ends that take revenue; the others are skipped, since the base
    // contract has no such method.
    auto* backend = dynamic_cast<AbstractAnalyticsWithImpressionLevel*>(analyticsNetworksWrappers_[i].get());
    if (!backend) continue;
    Traced(*backend, "TrackRevenue",
           [&] { return Json::array({OrNull(item), revenue, OrNull(currency), OrNull(title), OrNull(category)}); });
    backend->TrackRevenue(OrNull(item), revenue, OrNull(currency), OrNull(title), OrNull(category));
  }
}

// The price goes out in its own currency, before any store share; each back-end does its own
// conversion, as AmplitudeAnalytics does.
void AnalyticsManager::ImpressionLevelTrackPurchase(const Text& productId, const Text& currencyCode, double unitPrice,
                                                    const Text& receipt, const Text& signature) {
  for (std::size_t i = 0; i < analyticsNetworksWrappers_.size(); ++i) {
    auto* backend = dynamic_cast<AbstractAnalyticsWithImpressionLevel*>(analyticsNetworksWrappers_[i].get());
    if (!backend) continue;
    // The receipt and its signature stay out of the trace.
    Traced(*backend, "TrackPurchase", [&] { return Json::array({OrNull(productId), OrNull(currencyCode), unitPrice}); });
    backend->TrackPurchase(OrNull(productId), OrNull(currencyCode), unitPrice, OrNull(receipt), OrNull(signature));
  }
}

}  // namespace Kestrune::Analytics

/*
 * Forwards start-up and events to the KestruneAds component, with Native as the single gate for
 * both. Init looks the component up and keeps it; SendEvent shapes the parameters into texts and
 * uses the kept component, so events before a successful lookup are dropped.
 */
#include "sdk/analytics/KestruneAnalytics.h"

#include "engine/Log.h"
#include "engine/NativeBridge.h"
#include "engine/Runtime.h"
#include "sdk/config/ConfigText.h"

namespace Kestrune {

// failing_ is shared by all native calls: after a failed init, a failing logEvent stays unlogged
// until some call succeeds. Only JavaException is caught; others pass through.
template <class F>
void KestruneAnalytics::Native(const char* what, F&& call) {
  KestruneAds* ads = _kestruneAdsObject.Get();
  if (!ads) return;
  try {
    call(*ads);
    failing_ = false;
  } catch (const engine::JavaException& e) {
    if (!failing_) engine::Log::Error(std::string("KestruneAnalytics: native ") + what + " failed: " + e.what());
    failing_ = true;
  }
}

void KestruneAnalytics::Init(bool allowPersonalized, bool) {
  if (!_kestruneAdsObject) {
    if (engine::Runtime* runtime = engine::Runtime::CurrentOrNull()) {
      _kestruneAdsObject = runtime->FindFirstActive<KestruneAds>();
    }
  }
  Native("init", [&](KestruneAds& ads) { ads.Init(allowPersonalized); });
}

void KestruneAnalytics::SendEvent(const std::string& name, const EventParameters& parameters) {
  Native("logEvent", [&](KestruneAds& ads) {
    if (parameters.table) {
      const std::string joined = JoinProperties(*parameters.table);
      // The array only refers to joined, which must therefore outlive the SendEvent call.
      const std::reference_wrapper<const std::string> texts[] = {joined};
      ads.SendEvent(name, texts);
    } else {
      ads.SendEvent(name, parameters.texts);
    }
  });
}

// An empty table gives an empty text, which is still sent as one text.
std::string KestruneAnalytics::JoinProperties(const Map& properties) {
  std::string text;
  for (const auto& [key, value] : properties) {
    text += key;
    text += ": ";
    text += IDCheckerInternalKestrune::ValueText(value);
    text += "; ";
  }
  return text;
}

}  // namespace Kestrune

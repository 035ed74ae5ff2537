#include "sdk/analytics/KestruneAnalytics.h"

#include "engine/Log.h"
#include "engine/NativeBridge.h"
#include "engine/Runtime.h"
#include "sdk/config/ConfigText.h"

namespace Kestrune {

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

void KestruneAnalytics::SendEvent(const std::string& p1) {
  Native("logEvent", [&](KestruneAds& ads) { ads.SendEvent(p1); });
}

void KestruneAnalytics::SendEvent(const std::string& p1, const Map& properties) {
  Native("logEvent", [&](KestruneAds& ads) { ads.SendEvent(p1, JoinProperties(properties)); });
}

void KestruneAnalytics::SendEvent(const std::string& p1, const std::string& p2) {
  Native("logEvent", [&](KestruneAds& ads) { ads.SendEvent(p1, p2); });
}

void KestruneAnalytics::SendEvent(const std::string& p1, const std::string& p2, const std::string& p3) {
  Native("logEvent", [&](KestruneAds& ads) { ads.SendEvent(p1, p2, p3); });
}

void KestruneAnalytics::SendEvent(const std::string& p1, const std::string& p2, const std::string& p3,
                                  const std::string& p4) {
  Native("logEvent", [&](KestruneAds& ads) { ads.SendEvent(p1, p2, p3, p4); });
}

void KestruneAnalytics::SendEvent(const std::string& p1, const std::string& p2, const std::string& p3,
                                  const std::string& p4, const std::string& p5) {
  Native("logEvent", [&](KestruneAds& ads) { ads.SendEvent(p1, p2, p3, p4, p5); });
}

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

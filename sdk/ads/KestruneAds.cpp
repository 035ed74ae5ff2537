#include "sdk/ads/KestruneAds.h"

#include "engine/Log.h"

namespace Kestrune {

std::optional<engine::JavaClass> KestruneAds::sdk;

void KestruneAds::Init(bool isPersonalizedEnabled) {
  const auto activity = engine::JavaClass(engine::kPlayerClassName).GetStatic<engine::JavaObject>("currentActivity");
  sdk.emplace(kClassName);
  const bool result = sdk->CallStatic<bool>("init", activity, std::string(), false, isPersonalizedEnabled);
  engine::Log::Info(std::string("KQ SDK Init res = ") + (result ? "True" : "False"));
}

std::string KestruneAds::GetUserIds() { return sdk ? sdk->CallStatic<std::string>("getUser") : std::string(); }

std::string KestruneAds::GetReferrer() { return sdk ? sdk->CallStatic<std::string>("getReferrer") : std::string(); }

void KestruneAds::SendEvent(const std::string& p1) {
  if (sdk) sdk->CallStatic("logEvent", p1);
}
void KestruneAds::SendEvent(const std::string& p1, const std::string& p2) {
  if (sdk) sdk->CallStatic("logEvent", p1, p2);
}
void KestruneAds::SendEvent(const std::string& p1, const std::string& p2, const std::string& p3) {
  if (sdk) sdk->CallStatic("logEvent", p1, p2, p3);
}
void KestruneAds::SendEvent(const std::string& p1, const std::string& p2, const std::string& p3,
                            const std::string& p4) {
  if (sdk) sdk->CallStatic("logEvent", p1, p2, p3, p4);
}
void KestruneAds::SendEvent(const std::string& p1, const std::string& p2, const std::string& p3,
                            const std::string& p4, const std::string& p5) {
  if (sdk) sdk->CallStatic("logEvent", p1, p2, p3, p4, p5);
}

}  // namespace Kestrune

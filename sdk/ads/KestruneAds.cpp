/*
 * Passes calls on to static methods of a native class through one shared class handle. Init fills
 * the handle and the other calls test it first, so it must run before they can reach the native
 * side.
 */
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

void KestruneAds::SendEvent(const std::string& name, EventTexts texts) {
  if (!sdk) return;
  // The name goes first and the texts follow in order, so two texts make three arguments.
  engine::JavaArgs args{name};
  for (const std::string& text : texts) args.emplace_back(text);
  sdk->Invoke("logEvent", args, engine::JavaType::Void);
}

}  // namespace Kestrune

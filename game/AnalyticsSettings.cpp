/*
 * Keeps the plugin's install referrer and hands it out as JSON user properties. Awake publishes
 * the component as the shared instance. The first lookup asks the plugin, and later ones reuse
 * that answer.
 */
#include "game/AnalyticsSettings.h"

#include "sdk/ads/KestruneLocator.h"

namespace {
engine::Ref<AnalyticsSettings> instance;
}  // namespace

AnalyticsSettings* AnalyticsSettings::Instance() { return instance.Get(); }

void AnalyticsSettings::Awake() { instance = *this; }

void AnalyticsSettings::InitDictionary() {
  referrerDictionary.emplace();
  // An empty referrer is stored too, as an entry with empty text.
  const std::string referrer = Kestrune::KestruneLocator::getPlugin().GetReferrer();
  (*referrerDictionary)[KeyPropertyName().FullReferrerString] = referrer;
}

const std::map<std::string, std::string>& AnalyticsSettings::ReferrerDictionary() {
  if (!referrerDictionary) InitDictionary();
  return *referrerDictionary;
}

std::optional<nlohmann::ordered_json> AnalyticsSettings::GetPropertyDictionary() {
  nlohmann::ordered_json properties = nlohmann::ordered_json::object();
  for (const auto& [name, value] : ReferrerDictionary()) properties[name] = value;
  if (properties.empty()) return std::nullopt;
  return properties;
}

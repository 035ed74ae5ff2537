/*
 * Sends game events to the analytics client. Event methods fill one shared property dictionary;
 * LogEvent refreshes the user properties, sends the event, raises Logged and then empties the
 * dictionary. The user properties last read are kept here so that Logged can pass them on.
 */
#include "game/Analytics.h"

#include "game/AnalyticsSettings.h"
#include "platform/analytics/ProductAnalytics.h"

namespace {
nlohmann::ordered_json lastUserProperties = nlohmann::ordered_json::object();
}  // namespace

nlohmann::ordered_json& Analytics::dict() {
  static nlohmann::ordered_json properties = nlohmann::ordered_json::object();
  return properties;
}

engine::Event<const std::string&, const nlohmann::ordered_json&, const nlohmann::ordered_json&>&
Analytics::Logged() {
  static engine::Event<const std::string&, const nlohmann::ordered_json&, const nlohmann::ordered_json&> event;
  return event;
}

void Analytics::UpdateUserProperties() {
  // Emptied first, so that without a settings component Logged reports no user properties instead
  // of the previous event's.
  lastUserProperties = nlohmann::ordered_json::object();
  auto* settings = AnalyticsSettings::Instance();
  if (!settings) return;
  if (auto properties = settings->GetPropertyDictionary()) {
    lastUserProperties = *properties;
    platform::analytics::ProductAnalytics::Instance().SetUserProperties(*properties);
  }
}

nlohmann::ordered_json& Analytics::AddPropertyTo(nlohmann::ordered_json& properties) {
  // The event's own properties pass through unchanged; the call matters for this refresh.
  UpdateUserProperties();
  return properties;
}

void Analytics::LogEvent(const std::string& eventName, nlohmann::ordered_json& properties) {
  AddPropertyTo(properties);
  platform::analytics::ProductAnalytics::Instance().LogEvent(eventName, properties);
  Logged().Raise(eventName, properties, lastUserProperties);
  // Every caller passes dict() itself by reference, so clearing must wait until the client and the
  // handlers have read it.
  ClearDictionary();
}

void Analytics::ClearDictionary() { dict() = nlohmann::ordered_json::object(); }

void Analytics::GameOver(int level, float progress) {
  dict()[KeyPropertyName().Level] = level;
  dict()[KeyPropertyName().Progress] = progress;
  LogEvent(KeyEvent().GameOver, dict());
}

void Analytics::StartSession() { LogEvent(KeyEvent().StartSession, dict()); }

void Analytics::AdsShowInterstitial() { LogEvent(KeyEvent().ShowInterstitial, dict()); }

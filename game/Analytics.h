#pragma once
// The game's own analytics events, sent to the product-analytics client's
// shared instance with the referrer user properties set before each.
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Event.h"
#include "game/GameHelper.h"

class Analytics {
 public:
  Analytics() = delete;

  static void GameOver(int level, float progress);
  static void StartSession();
  static void AdsShowInterstitial();
  static void UpdateUserProperties();
  static nlohmann::ordered_json& AddPropertyTo(nlohmann::ordered_json& properties);

  static const AnalyticsEventNameKeys& KeyEvent() { return GameHelper::KeyEvent(); }
  static const AnalyticsPropertyNameKeys& KeyPropertyName() { return GameHelper::KeyPropertyName(); }
  static const AnalyticsPropertyValuesKeys& KeyPropertyValue() { return GameHelper::KeyPropertyValue(); }

  // Raised after each event went to the client: name, properties, user properties.
  static engine::Event<const std::string&, const nlohmann::ordered_json&, const nlohmann::ordered_json&>& Logged();

 private:
  static void LogEvent(const std::string& eventName, nlohmann::ordered_json& properties);
  static void ClearDictionary();
  static nlohmann::ordered_json& dict();
};

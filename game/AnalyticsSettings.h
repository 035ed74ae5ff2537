#pragma once
// Holds the user properties that come from the install referrer; the game
// sets them before every analytics event.
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Component.h"
#include "game/GameHelper.h"

class AnalyticsSettings : public engine::Component {
 public:
  // The component created last, or nullptr once it is gone.
  static AnalyticsSettings* Instance();

  // Built on first use.
  const std::map<std::string, std::string>& ReferrerDictionary();
  // A copy of the referrer properties, or none when there is none.
  std::optional<nlohmann::ordered_json> GetPropertyDictionary();
  nlohmann::ordered_json& AddPropertyTo(nlohmann::ordered_json& properties) { return properties; }

  static const AnalyticsEventNameKeys& KeyEvent() { return GameHelper::KeyEvent(); }
  static const AnalyticsPropertyNameKeys& KeyPropertyName() { return GameHelper::KeyPropertyName(); }
  static const AnalyticsPropertyValuesKeys& KeyPropertyValue() { return GameHelper::KeyPropertyValue(); }

  void Awake() override;

 private:
  void InitDictionary();

  std::optional<std::map<std::string, std::string>> referrerDictionary;
};

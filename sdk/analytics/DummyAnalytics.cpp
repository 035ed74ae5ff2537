/*
 * Writes a log line for each property, identity and event call and delivers nothing.
 */
#include "sdk/analytics/DummyAnalytics.h"

#include "engine/Log.h"

namespace Kestrune {
void DummyAnalytics::SetUserProperties(const Map&) { engine::Log::Info("Analytics SetUserProperties"); }
void DummyAnalytics::SetCustomerUserID(const std::string&) { engine::Log::Info("Analytics SetCustomerUserID"); }
void DummyAnalytics::SendEvent(const std::string& name, const EventParameters& parameters) {
  std::string line = "Analytics sendEvent " + name;
  // An event sent as a table has no texts, so its line ends at the name.
  for (const std::string& text : parameters.texts) line += ", " + text;
  engine::Log::Info(line);
}

}  // namespace Kestrune

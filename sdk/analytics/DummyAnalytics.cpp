#include "sdk/analytics/DummyAnalytics.h"

#include <initializer_list>

#include "engine/Log.h"

namespace Kestrune {
namespace {

void LogSent(std::initializer_list<const std::string*> texts) {
  std::string line = "Analytics sendEvent ";
  bool first = true;
  for (const std::string* text : texts) {
    if (!first) line += ", ";
    line += *text;
    first = false;
  }
  engine::Log::Info(line);
}

}  // namespace

void DummyAnalytics::SetUserProperties(const Map&) { engine::Log::Info("Analytics SetUserProperties"); }
void DummyAnalytics::SetCustomerUserID(const std::string&) { engine::Log::Info("Analytics SetCustomerUserID"); }
void DummyAnalytics::SendEvent(const std::string& p1) { LogSent({&p1}); }
void DummyAnalytics::SendEvent(const std::string& p1, const Map&) { LogSent({&p1}); }
void DummyAnalytics::SendEvent(const std::string& p1, const std::string& p2) { LogSent({&p1, &p2}); }
void DummyAnalytics::SendEvent(const std::string& p1, const std::string& p2, const std::string& p3) {
  LogSent({&p1, &p2, &p3});
}
void DummyAnalytics::SendEvent(const std::string& p1, const std::string& p2, const std::string& p3,
                               const std::string& p4) {
  LogSent({&p1, &p2, &p3, &p4});
}
void DummyAnalytics::SendEvent(const std::string& p1, const std::string& p2, const std::string& p3,
                               const std::string& p4, const std::string& p5) {
  LogSent({&p1, &p2, &p3, &p4, &p5});
}

}  // namespace Kestrune

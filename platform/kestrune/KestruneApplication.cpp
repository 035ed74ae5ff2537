/*
 * Answers calls to the native SDK class from one process-wide state, which Install fills and
 * Uninstall clears. The registered methods trace their calls and then read that state, while init
 * and logEvent also hand texts to the event sink if one is set. UserId makes the user id on first
 * use and serves both getUser and direct C++ callers, so they see the same id.
 */
#include "platform/kestrune/KestruneApplication.h"

#include <random>
#include <utility>

#include "engine/NativeBridge.h"
#include "engine/Random.h"
#include "engine/Trace.h"
#include "platform/analytics/DeviceId.h"

namespace platform::kestrune {
namespace {

struct State {
  std::filesystem::path dataDir;
  std::string referrer;
  bool personalized = false;
  std::string userId;
  KestruneApplication::EventSink sink;
};

State& state() {
  static State s;
  return s;
}

void TraceCall(const char* method, nlohmann::ordered_json args) {
  if (engine::Trace::Listening()) engine::Trace::Emit("native", {{"method", method}, {"args", std::move(args)}});
}

// The logEvent overloads, for one to five texts, all end here. A call with "level" and "3" is
// traced with args ["level","3"], and the sink then gets the same two texts in that order.
void LogEvent(std::vector<std::string> texts) {
  TraceCall("logEvent", texts);
  if (state().sink) state().sink(texts);
}

}  // namespace

void KestruneApplication::Install(const std::filesystem::path& dataDir, std::string referrer) {
  auto& s = state();
  s.dataDir = dataDir;
  s.referrer = std::move(referrer);
  // Fields are reset one by one so that a sink set before Install stays in place. Clearing the id
  // makes the next UserId look in the new data directory.
  s.personalized = false;
  s.userId.clear();
  using S = const std::string&;
  engine::JavaClassDefinition definition(kClassName);
  definition
      .StaticMethod("init",
                    [](engine::JavaObject activity, S text, bool flag, bool personalized) {
                      // Stored before the sink is called, so a sink that asks Personalized() sees
                      // the flag of this init.
                      state().personalized = personalized;
                      TraceCall("init", {activity.ClassName(), text, flag, personalized});
                      // The maker's analytics counts every start of the SDK.
                      if (state().sink) state().sink({"init", personalized ? "personalized" : "not personalized"});
                      return true;
                    })
      .StaticMethod("getUser",
                    []() {
                      // The empty array is spelled out because a default JSON value would be
                      // traced as null.
                      TraceCall("getUser", nlohmann::ordered_json::array());
                      return UserId();
                    })
      .StaticMethod("getReferrer",
                    []() {
                      TraceCall("getReferrer", nlohmann::ordered_json::array());
                      return state().referrer;
                    })
      .StaticMethod("logEvent", [](S a) { LogEvent({a}); })
      .StaticMethod("logEvent", [](S a, S b) { LogEvent({a, b}); })
      .StaticMethod("logEvent", [](S a, S b, S c) { LogEvent({a, b, c}); })
      .StaticMethod("logEvent", [](S a, S b, S c, S d) { LogEvent({a, b, c, d}); })
      .StaticMethod("logEvent", [](S a, S b, S c, S d, S e) { LogEvent({a, b, c, d, e}); });
  engine::NativeBridge::RegisterClass(std::move(definition));
}

void KestruneApplication::Uninstall() {
  engine::NativeBridge::UnregisterClass(kClassName);
  // This drops the sink as well, so it has to be set again after a later Install.
  state() = State{};
}

void KestruneApplication::SetEventSink(EventSink sink) { state().sink = std::move(sink); }

bool KestruneApplication::Personalized() { return state().personalized; }

// The result refers to the shared state, which Install and Uninstall clear, so a caller that needs
// the id beyond them must copy it.
const std::string& KestruneApplication::UserId() {
  auto& s = state();
  // Empty means not made yet. Without a data directory the id is random and lasts only as long as
  // this state; with one it comes from kUserIdFile there. Later calls return the kept text and
  // don't go back to the file.
  if (s.userId.empty()) {
    std::mt19937_64 random(engine::SystemSeed());
    s.userId = s.dataDir.empty() ? analytics::RandomId(random)
                                 : analytics::LoadOrCreateStoredId(s.dataDir / kUserIdFile, random, "KestruneApplication");
  }
  return s.userId;
}

}  // namespace platform::kestrune

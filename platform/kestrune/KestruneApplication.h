#pragma once
// Desktop stand-in for the maker's native SDK, registered on the native
// bridge as "com.kestrune.sdk.KestruneApplication":
//   "init"(activity, text, bool, personalised) -> true, remembers the flag
//   "getUser"() -> the user id, made once and kept in the data directory
//   "getReferrer"() -> the install referrer of the run
//   "logEvent"(1 to 5 texts) -> handed to the event sink
// Every call is traced as {"ev":"native","method","args"}. Main thread only.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::kestrune {

class KestruneApplication {
 public:
  static constexpr const char* kClassName = "com.kestrune.sdk.KestruneApplication";
  static constexpr const char* kUserIdFile = "kestrune-user-id";

  // Registers the class. An unusable data directory keeps the user id in
  // memory for the run, with one error line.
  static void Install(const std::filesystem::path& dataDir, std::string referrer);
  static void Uninstall();

  // Receives the texts of every "logEvent", and ("init", "personalized" or
  // "not personalized") for every "init"; without a sink they are traced only.
  using EventSink = std::function<void(const std::vector<std::string>& texts)>;
  static void SetEventSink(EventSink sink);

  // The personalised flag of the last "init"; false before it.
  static bool Personalized();
  // The id "getUser" answers, made on first use.
  static const std::string& UserId();
};

}  // namespace platform::kestrune

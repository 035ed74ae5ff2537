#pragma once
// The component through which the SDK reaches the maker's native SDK (the
// class "com.kestrune.sdk.KestruneApplication" on the native bridge): its
// initialisation, the user's ids, the install referrer and analytics events.
// A failure inside a native call reaches the caller as engine::JavaException.
// Before the first Init the queries answer empty text and events are dropped.
// Main thread only.
#include <optional>
#include <string>

#include "engine/Component.h"
#include "engine/NativeBridge.h"
#include "sdk/common/EventValues.h"

namespace Kestrune {

class KestruneAds : public engine::Component {
 public:
  static constexpr const char* kClassName = "com.kestrune.sdk.KestruneApplication";

  // A new class handle each time; logs "KQ SDK Init res = True" or "... False".
  void Init(bool isPersonalizedEnabled);
  std::string GetUserIds();
  std::string GetReferrer();
  // "logEvent" with the name and the texts, nothing before Init.
  void SendEvent(const std::string& name, EventTexts texts);

  // The class handle of the last Init, process-wide; empty before it.
  static std::optional<engine::JavaClass> sdk;

 private:
  // Forgets the class handle; only the SDK's process state calls it.
  friend class SdkProcess;
  static void ClearProcessState() { sdk.reset(); }
};

}  // namespace Kestrune

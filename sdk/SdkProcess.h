#pragma once
// The SDK's process-wide state, owned in one place: the mediation SDK, the
// two analytics clients, the token assets (token store, ID settings, custom
// IDs), the locator and its privacy record, the plugin, dispatcher and test
// suite references with the dispatcher's queue, the native SDK's class
// handle, the start-up queues, the factories' adapters and back-ends, the
// exchange rates and the configuration server's address. Making one starts all of it as in a new
// process; ending it shuts the clients down and clears the rest, so the next
// one starts exactly as fresh. One at a time, main thread only; the app's
// process (app/Session.h) and every test fixture make and end it the same way.
#include <memory>

namespace platform::analytics {
class ProductAnalytics;
}
namespace platform::kestrune {
class MakerAnalytics;
}
namespace platform::mediation {
class MediationSdk;
}

namespace Kestrune {

class SdkProcess {
 public:
  SdkProcess();
  ~SdkProcess();
  SdkProcess(const SdkProcess&) = delete;
  SdkProcess& operator=(const SdkProcess&) = delete;

 private:
  // Every holder of state the SDK makes on first use, back to a fresh process.
  static void ClearHolders();

  std::unique_ptr<platform::mediation::MediationSdk> mediation_;
  std::unique_ptr<platform::analytics::ProductAnalytics> productAnalytics_;
  std::unique_ptr<platform::kestrune::MakerAnalytics> makerAnalytics_;
};

}  // namespace Kestrune

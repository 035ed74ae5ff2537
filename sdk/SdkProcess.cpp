/*
 * Construction builds the three platform clients, clears leftover process state and then publishes
 * the clients through engine::Installed, so lookups find them. Destruction runs the other way:
 * detach, clear, shut down, unpublish. The clients are owned here, while the installed pointers
 * only refer to them, and a file-level flag keeps two owners from overlapping.
 */
#include "sdk/SdkProcess.h"

#include <cstdlib>

#include "engine/Installed.h"
#include "engine/Log.h"
#include "platform/analytics/ProductAnalytics.h"
#include "platform/kestrune/MakerAnalytics.h"
#include "platform/mediation/MediationSdk.h"
#include "sdk/ads/KestruneAds.h"
#include "sdk/ads/KestruneLocator.h"
#include "sdk/ads/KestrunePlugin.h"
#include "sdk/ads/KestruneTestSuite.h"
#include "sdk/ads/MainThreadDispatcher.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/ads/networks/NetworksFactory.h"
#include "sdk/analytics/AnalyticsFactory.h"
#include "sdk/analytics/CurrencyConverter.h"
#include "sdk/config/KestruneCustomID.h"
#include "sdk/config/KestruneIDChecker.h"
#include "sdk/config/Request.h"

namespace Kestrune {
namespace {

// Set for the lifetime of one SdkProcess. A plain bool is enough because everything here runs on
// the main thread.
bool live = false;

}  // namespace

// Adapters and back-ends go before the mediation SDK whose events they hold.
void SdkProcess::ClearHolders() {
  KestruneLocator::ClearProcessState();
  KestrunePlugin::ClearProcessState();
  MainThreadDispatcher::ClearProcessState();
  KestruneTestSuite::ClearProcessState();
  KestruneAds::ClearProcessState();
  SettingsSDK::ClearProcessState();
  NetworksFactory::ClearProcessState();
  Analytics::AnalyticsFactory::ClearProcessState();
  CurrencyConverter::ClearProcessState();
  IDChecker::KestruneIDChecker::ResetLocalTokenStorage();
  KestruneSDK::KestruneCustomID::ClearProcessState();
  IDCheckerInternalKestrune::Request::SetServerAddress({});
}

SdkProcess::SdkProcess()
    : mediation_(std::make_unique<platform::mediation::MediationSdk>()),
      productAnalytics_(std::make_unique<platform::analytics::ProductAnalytics>()),
      makerAnalytics_(std::make_unique<platform::kestrune::MakerAnalytics>()) {
  // The three clients already exist here, but nothing shared has been touched yet. Aborting now
  // keeps a second owner from clearing the first one's holders and replacing its installed
  // pointers.
  if (live) {
    engine::Log::Assert("SdkProcess made while another one is live: end the first one before");
    std::abort();
  }
  live = true;
  ClearHolders();
  engine::Installed<platform::mediation::MediationSdk>::Set(mediation_.get());
  engine::Installed<platform::analytics::ProductAnalytics>::Set(productAnalytics_.get());
  engine::Installed<platform::kestrune::MakerAnalytics>::Set(makerAnalytics_.get());
}

SdkProcess::~SdkProcess() {
  mediation_->Detach();
  ClearHolders();
  // The clients' last uploads, unless their owner asked for them earlier.
  productAnalytics_->Shutdown();
  makerAnalytics_->Shutdown();
  // The pointers are withdrawn only after both shutdowns, so lookups still work during them, and
  // before the members are destroyed after this body, so none is left dangling.
  engine::Installed<platform::kestrune::MakerAnalytics>::Set(nullptr);
  engine::Installed<platform::analytics::ProductAnalytics>::Set(nullptr);
  engine::Installed<platform::mediation::MediationSdk>::Set(nullptr);
  live = false;
}

}  // namespace Kestrune

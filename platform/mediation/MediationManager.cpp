#include "platform/mediation/MediationManager.h"

#include "platform/mediation/MediationSdk.h"

namespace platform::mediation {

void MediationManager::Update() {
  // The first frame, so whoever configures the scene has had its say.
  if (started_) return;
  started_ = true;
  if (!initializeOnStart || adUnitId.empty()) return;
  SdkConfiguration configuration;
  configuration.adUnitId = adUnitId;
  MediationSdk::Instance().InitializeSdk(configuration);
}

}  // namespace platform::mediation

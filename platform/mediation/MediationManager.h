#pragma once
// The ad-mediation SDK's manager component, placed in the start-up scene.
// The SDK's start-up switches off its own initialisation at start and gives
// it the interstitial ad unit id. Main thread only.
#include <string>

#include "engine/Component.h"

namespace platform::mediation {

class MediationManager : public engine::Component {
 public:
  // Initialise the mediation SDK by itself when the scene starts.
  bool initializeOnStart = true;
  // The ad unit the manager initialises with.
  std::string adUnitId;
};

}  // namespace platform::mediation

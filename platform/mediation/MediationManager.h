#pragma once
// The ad-mediation SDK's manager component, placed in the start-up scene.
// Left to itself it initialises the SDK with its ad unit on its first frame;
// the SDK's start-up switches that off and gives it the interstitial ad unit
// id, because the ad adapter initialises the SDK itself. Main thread only.
#include <string>

#include "engine/Component.h"

namespace platform::mediation {

class MediationManager : public engine::Component {
 public:
  // Initialise the mediation SDK by itself when the scene starts.
  bool initializeOnStart = true;
  // The ad unit the manager initialises with.
  std::string adUnitId;

  void Update() override;

 private:
  bool started_ = false;
};

}  // namespace platform::mediation

#pragma once
// Plays like a person would: presses to start on the start screen and, a
// tenth of a second after each spawn, turns and recolours the cube with the
// fewest presses of the on-screen controls (through their keys), which the
// runtime dispatches in the next frame's input phase.
#include <cstdint>
#include <random>

#include "app/GameObserver.h"
#include "app/Options.h"

class AutoplayBot : public GameObserver {
 public:
  static constexpr double kReactionSeconds = 0.1;

  AutoplayBot(engine::Runtime& runtime, AutoplayMode mode, float matchChance, std::uint32_t seed);
  // Call once before every frame.
  void BeforeFrame();

 protected:
  void Attach(GameController& controller) override;

 private:
  struct Plan {
    bool pending = false;
    double due = 0;
    int lane = 0;
    int shape = 0;
    int color = 0;
    bool match = true;
  };
  void Act(GameController& controller, const Plan& plan);
  void TurnTo(GameController& controller, int rotationIndex);

  AutoplayMode mode_;
  float matchChance_;
  std::mt19937 random_;
  engine::Ref<GameController> controller_;
  Plan plan_;
};

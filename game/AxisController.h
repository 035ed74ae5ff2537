#pragma once
// A lane: figures are cloned out on it, fly in two moves to the cube's centre,
// disappear and report their arrival.
#include "engine/Component.h"
#include "engine/Event.h"
#include "engine/Rendering.h"

class GameController;

class AxisController : public engine::Component {
 public:
  // Raised by the lane only.
  engine::Signal<AxisController, int, int, AxisController&> FigureMovingDoneEvent;

  // Set in the scene.
  int axisIndex = 0;
  engine::Ref<GameController> gameController;
  engine::Ref<engine::Object> figure;
  engine::Ref<engine::Object> spawnPoint;
  engine::Ref<engine::Object> startPoint;
  engine::Ref<engine::ParticleEffect> hitOk, hitFail, hitShine, floorPoof, floorAura;

  float shakeMultiply = 10.0f;
  engine::Ref<engine::Object> currentFigure;

  int AxisIndex() const { return axisIndex; }

  void Spawn(int index, float fromRespawnToStartTime, float delayTime, float fromStartToCubeTime, int colorIndex);
  void PlayEffectHitOk();
  void PlayEffectHitFail();
  void PlayEffectHitShine();
  void PlayHitCubeAnimation();

  void Awake() override;

 private:
  void NewLevelHandler();

  engine::Subscription newLevel_, stopped_;
};

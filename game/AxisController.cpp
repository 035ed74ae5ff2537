/*
 * Runs one lane: Spawn clones the template figure under the lane, colours it and chains two
 * tweens, and the end of the second destroys the clone and raises FigureMovingDoneEvent. A new
 * level or a stop from the controller destroys the current figure, so an interrupted flight never
 * reports an arrival. The hit methods play whichever effects are set and shake the controller's
 * cube.
 */
#include "game/AxisController.h"

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "game/GameController.h"

using engine::Ease;
using engine::Tweens;

void AxisController::Awake() {
  auto* controller = gameController.Get();
  ENGINE_FAIL_IF(!controller || !figure || !spawnPoint || !startPoint, Error,
                 "AxisController '" + gameObject().name() +
                     "': gameController, figure, spawnPoint and startPoint must be set in the scene");
  newLevel_ = controller->NewLevelEvent.Subscribe([this] { NewLevelHandler(); });
  stopped_ = controller->StopEvent.Subscribe([this] { NewLevelHandler(); });
}

void AxisController::NewLevelHandler() {
  if (auto* flying = currentFigure.Get()) runtime().Destroy(*flying);
}

void AxisController::Spawn(int index, float fromRespawnToStartTime, float delayTime, float fromStartToCubeTime,
                           int colorIndex) {
  auto* controller = gameController.Get();
  if (!controller || !figure) return;
  engine::Object& clone = runtime().Instantiate(*figure, &gameObject());
  clone.SetActive(true);
  currentFigure = clone;
  clone.transform().localPosition = spawnPoint->transform().localPosition;
  if (auto* renderer = clone.GetComponent<engine::MeshRenderer>()) {
    // The material goes in first because the colour is written to the material the renderer then
    // holds; the other order would colour the one being replaced.
    renderer->SetMaterial(controller->GetFormMaterial(index));
    renderer->material().color = controller->GetColor(colorIndex);
  }

  // The clone or the lane may be gone before a tween completes, so the callbacks capture Refs and
  // look them up again.
  engine::Ref<engine::Object> flying(clone);
  engine::Ref<AxisController> lane(*this);
  Tweens()
      .LocalMoveZ(clone, startPoint->transform().localPosition.z, fromRespawnToStartTime)
      .SetEase(Ease::OutBack)
      .OnComplete([flying, lane, index, colorIndex, delayTime, fromStartToCubeTime] {
        auto* f = flying.Get();
        if (!f) return;
        // Starts only when the first move completes, so the three times add up: 0.5, a delay of
        // 0.2 and 0.3 make 1.0 from spawn to arrival.
        Tweens()
            .LocalMoveZ(*f, 0.0f, fromStartToCubeTime)
            .SetDelay(delayTime)
            .SetEase(Ease::InBack)
            .OnComplete([flying, lane, index, colorIndex] {
              auto* arrived = flying.Get();
              auto* self = lane.Get();
              if (!arrived || !self) return;
              self->runtime().Destroy(*arrived);
              if (self->FigureMovingDoneEvent.HasHandlers()) self->FigureMovingDoneEvent.Raise(index, colorIndex, *self);
            });
      });
}

void AxisController::PlayEffectHitOk() {
  if (hitOk) hitOk->Play();
  if (floorPoof) floorPoof->Play();
  if (floorAura) floorAura->Play();
}

void AxisController::PlayEffectHitFail() {
  if (hitFail) hitFail->Play();
}

void AxisController::PlayEffectHitShine() {
  if (hitShine) hitShine->Play();
}

void AxisController::PlayHitCubeAnimation() {
  auto* controller = gameController.Get();
  if (!controller) return;
  controller->SetCubeToOldRotationState();
  engine::Object* cube = controller->Cube();
  if (!cube) return;
  // Stops a shake still running, so that two quick hits do not both turn the cube.
  Tweens().Kill(*cube);
  Tweens().PunchRotation(*cube, {shakeMultiply, 0.0f, 0.0f}, 0.5f, 10, 1.0f);
}

/*
 * Shows the lives as a row of icons. On waking it clones one icon per starting life, draws them
 * filled, and then subscribes to the controller, whose reports switch the filled parts on or off.
 */
#include "game/LifeController.h"

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "game/GameController.h"
#include "game/Key.h"

engine::Object* LifeUI::ActiveLife() {
  // The child found is remembered, so the lookup happens once per icon.
  if (auto* set = activeLife.Get()) return set;
  engine::Object* first = transform().GetChild(0);
  activeLife = first;
  return first;
}

void LifeUI::SetActive(bool active) {
  if (auto* part = ActiveLife()) part->SetActive(active);
}

void LifeController::Awake() {
  Init();
  Subscribe();
}

void LifeController::Init() {
  InitStartLifeValue();
  CreateLifeObjects(LifeCount);
  Refresh(LifeCount);
}

void LifeController::InitStartLifeValue() { LifeCount = Key::MaxLifeCount; }

void LifeController::CreateLifeObjects(int lifeCount) {
  lifeContainer = gameObject();
  auto* prefab = lifePrefab.Get();
  ENGINE_FAIL_IF(!prefab, Error, "LifeController: lifePrefab is not set in the scene");
  for (int i = 0; i < lifeCount; ++i) {
    engine::Object& icon = runtime().Instantiate(*prefab, lifeContainer.Get());
    icon.SetActive(true);
    life.emplace_back(icon.GetComponent<LifeUI>());
  }
}

void LifeController::Subscribe() {
  if (auto* controller = gameController.Get()) {
    lifeChanged_ = controller->LifeChangedEvent.Subscribe([this](int lifeCount) { Refresh(lifeCount); });
  } else {
    engine::Log::Error("LifeController: gameController is not set in the scene");
  }
}

void LifeController::Refresh(int lifeCount) {
  // LifeCount is the starting number of icons, not the lives left. With 3 icons and a lifeCount of
  // 2, icons 0 and 1 are filled and icon 2 is not.
  for (int i = 0; i < LifeCount && i < static_cast<int>(life.size()); ++i) {
    if (auto* icon = life[static_cast<size_t>(i)].Get()) icon->SetActive(i < lifeCount);
  }
}

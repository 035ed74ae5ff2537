#pragma once
// The lives display: one icon per life, redrawn from every change the game
// controller reports.
#include <vector>

#include "engine/Component.h"
#include "engine/Subscription.h"

class GameController;

class LifeUI : public engine::Clonable<LifeUI> {
 public:
  // The icon's filled part; the first child when unset.
  engine::Ref<engine::Object> activeLife;

  engine::Object* ActiveLife();
  void SetActive(bool active);
};

class LifeController : public engine::Component {
 public:
  // Set in the scene.
  engine::Ref<GameController> gameController;
  engine::Ref<engine::Object> lifeContainer;
  engine::Ref<engine::Object> lifePrefab;

  std::vector<engine::Ref<LifeUI>> life;
  int LifeCount = 0;

  void Awake() override;
  // Shows lifeCount filled icons (none below 0, all above the icon count);
  // called for every change the controller reports.
  void Refresh(int lifeCount);

 private:
  void Init();
  void InitStartLifeValue();
  void CreateLifeObjects(int lifeCount);
  void Subscribe();

  engine::Subscription lifeChanged_;
};

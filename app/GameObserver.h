#pragma once
// Follows the game controller of every game scene that loads.
#include <functional>

#include "engine/Runtime.h"
#include "game/GameController.h"

class GameObserver {
 public:
  explicit GameObserver(engine::Runtime& runtime);
  virtual ~GameObserver() = default;
  GameObserver(const GameObserver&) = delete;
  GameObserver& operator=(const GameObserver&) = delete;

 protected:
  // Called once for each new controller, right after its scene has loaded.
  virtual void Attach(GameController& controller) = 0;
  // Called for every scene load, before Attach.
  virtual void SceneLoaded(int) {}
  engine::Runtime& runtime_;

 private:
  engine::Subscription sceneLoaded_;
};

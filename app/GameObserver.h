#pragma once
// Follows the game controller of every game scene that loads.
#include <functional>
#include <vector>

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
  // Keeps a subscription to the current controller's events until the next
  // controller comes or this observer goes.
  void Hold(engine::Subscription subscription) { held_.push_back(std::move(subscription)); }
  // Calls offered after each interstitial offer of controller with whether
  // the ad went on screen: the game only asks the plugin, so this counts the
  // mediation SDK's shows between the start screen and the end of the offer.
  void HoldInterstitialOffers(GameController& controller, std::function<void(bool shown)> offered);
  engine::Runtime& runtime_;

 private:
  engine::Subscription sceneLoaded_;
  std::vector<engine::Subscription> held_;
};

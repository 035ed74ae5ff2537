/*
 * Rebinds the observer on every scene load: the scene hook runs first, then the old controller's
 * subscriptions are dropped and the new controller is attached. A scene without an active
 * controller leaves the held subscriptions as they are.
 */
#include "app/GameObserver.h"

#include <memory>

#include "platform/mediation/MediationSdk.h"

GameObserver::GameObserver(engine::Runtime& runtime)
    : runtime_(runtime), sceneLoaded_(runtime_.SceneLoaded.Subscribe([this](int index) {
        SceneLoaded(index);
        if (auto* controller = runtime_.FindFirstActive<GameController>()) {
          held_.clear();
          Attach(*controller);
        }
      })) {}

void GameObserver::HoldInterstitialOffers(GameController& controller, std::function<void(bool shown)> offered) {
  // Shared by both handlers: with 3 shows at the start screen, a count of 4 at the offer means
  // shown.
  auto showsBefore = std::make_shared<long long>(0);
  Hold(controller.signals.StartScreenShown.Subscribe(
      [showsBefore] { *showsBefore = platform::mediation::MediationSdk::Instance().ShowCount(); }));
  Hold(controller.signals.InterstitialOffered.Subscribe([showsBefore, offered = std::move(offered)] {
    offered(platform::mediation::MediationSdk::Instance().ShowCount() != *showsBefore);
  }));
}

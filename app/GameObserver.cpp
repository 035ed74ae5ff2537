#include "app/GameObserver.h"

GameObserver::GameObserver(engine::Runtime& runtime)
    : runtime_(runtime), sceneLoaded_(runtime_.SceneLoaded.Subscribe([this](int index) {
        SceneLoaded(index);
        if (auto* controller = runtime_.FindFirstActive<GameController>()) {
          held_.clear();
          Attach(*controller);
        }
      })) {}

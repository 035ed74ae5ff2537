#include "app/GameObserver.h"

GameObserver::GameObserver(engine::Runtime& runtime) : runtime_(runtime) {
  token_ = runtime_.SceneLoaded.Add([this](int index) {
    SceneLoaded(index);
    if (auto* controller = runtime_.FindFirstActive<GameController>()) Attach(*controller);
  });
}

GameObserver::~GameObserver() { runtime_.SceneLoaded.Remove(token_); }

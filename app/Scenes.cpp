#include "app/Scenes.h"

#include "game/GameScene.h"

namespace {

// The start-up scene hands over to the game on its first frame, also when a
// restart loads it again.
class StartupLoader : public engine::Component {
 public:
  void Update() override {
    if (done_) return;
    done_ = true;
    runtime().LoadScene(kGameScene);
  }

 private:
  bool done_ = false;
};

void BuildStartupScene(engine::Runtime& runtime) {
  runtime.CreateObject("Startup").AddComponent<StartupLoader>();
}

}  // namespace

std::vector<engine::SceneBuilder> AppScenes() { return {BuildStartupScene, BuildGameScene}; }

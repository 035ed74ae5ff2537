#include "app/Scenes.h"

#include "app/SettingOverrides.h"
#include "engine/Rendering.h"
#include "engine/RunSettings.h"
#include "game/GameContent.h"
#include "game/GameScene.h"
#include "platform/mediation/MediationManager.h"
#include "sdk/ads/KestrunePlugin.h"
#include "sdk/analytics/IAnalyticsManager.h"

namespace {

// Scene 0 loaded again in a process whose SDK has started (the restart
// control): its plugin is a duplicate that loads nothing, so this brings the
// player back to the game.
class RestartLoader : public engine::Component {
 public:
  void Awake() override {
    const auto* live = Kestrune::KestrunePlugin::Instance();
    restart_ = live && live->Inited();
  }
  void Update() override {
    if (!restart_) return;
    restart_ = false;
    runtime().LoadScene(kGameScene);
  }

 private:
  bool restart_ = false;
};

void BuildStartupScene(engine::Runtime& runtime) {
  runtime.CreateObject("RestartLoader").AddComponent<RestartLoader>();
  runtime.CreateObject("MediationManager").AddComponent<platform::mediation::MediationManager>();
  // The plugin's object is named after it: the consent answer is a message
  // to that name.
  engine::Object& plugin = runtime.CreateObject("KestrunePlugin");
  Kestrune::AddAnalyticsManager(plugin);
  auto& sdk = plugin.AddComponent<Kestrune::KestrunePlugin>();
  sdk.InterstitialMinimalDelay =
      static_cast<float>(engine::RunSetting(kInterstitialMinimalDelaySetting, sdk.InterstitialMinimalDelay));
  // The start-up screen shows the game's sky behind the consent dialog.
  auto& camera = runtime.CreateObject("Main Camera").AddComponent<engine::Camera>();
  camera.background = GameContent::kSkyTop;
  camera.backgroundBottom = GameContent::kSkyBottom;
}

}  // namespace

std::vector<engine::SceneBuilder> AppScenes() { return {BuildStartupScene, BuildGameScene}; }

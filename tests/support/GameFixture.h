#pragma once
// A headless game: the SDK's process state, fresh, the app's scene list on a
// 60 fps virtual clock with preferences in memory, and a record of the game's
// signals with their times.
//
// Index: a recorded signal (Recorded); the fixture (GameFixture).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/GameObserver.h"
#include "app/Scenes.h"
#include "game/GameScene.h"
#include "engine/KeyValueStore.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "game/AxisController.h"
#include "game/GameController.h"
#include "sdk/SdkProcess.h"
#include "support/StepUntil.h"

struct Recorded {
  double t;
  std::string ev;
  std::string text;  // banner text
  int a = 0, b = 0, c = 0;
  bool flag = false;
};

class GameFixture : public ::testing::Test {
 protected:
  // With the SDK, scene 0 starts it and hands over to the game; without, the
  // game scene is loaded alone and the game finds whatever plugin the test adds.
  enum class Sdk { With, Without };
  explicit GameFixture(Sdk sdk = Sdk::With) {
    engine::InstallPrefs(&prefs);
    if (sdk == Sdk::With) {
      runtime.SetBuildList(AppScenes());
    } else {
      runtime.SetBuildList({[](engine::Runtime&) {}, BuildGameScene});
    }
    runtime.LoadScene(sdk == Sdk::With ? kStartupScene : kGameScene);
    runtime.Step();
  }
  ~GameFixture() override { engine::InstallPrefs(nullptr); }

  GameController& game() {
    auto* c = runtime.FindFirstActive<GameController>();
    EXPECT_NE(c, nullptr);
    return *c;
  }
  double now() const { return runtime.time().time; }
  // A press lands in the next frame.
  void Press() {
    runtime.input().QueuePress();
    runtime.Step();
  }
  void Seconds(double s) { runtime.StepSeconds(s); }
  // Steps until pred holds; fails after maxSeconds.
  bool StepUntil(const std::function<bool()>& pred, double maxSeconds) {
    return ::StepUntil(runtime, pred, maxSeconds);
  }
  std::vector<Recorded> Events(const std::string& ev) const {
    std::vector<Recorded> out;
    for (const auto& r : log) {
      if (r.ev == ev) out.push_back(r);
    }
    return out;
  }
  // Lets the next three figures miss: the run ends with the third.
  void MissThreeFigures() {
    for (int miss = 0; miss < 3; ++miss) {
      const size_t judged = Events("arrive").size();
      ASSERT_TRUE(StepUntil([&] { return Events("spawn").size() > judged; }, 20));
      MissNext();
      ASSERT_TRUE(StepUntil([&] { return Events("arrive").size() > judged; }, 10));
      EXPECT_FALSE(Events("arrive").back().flag);
    }
  }
  // Before the next arrival, turns the cube so that the figure misses.
  void MissNext() {
    auto& g = game();
    const auto spawns = Events("spawn");
    ASSERT_FALSE(spawns.empty());
    const auto& s = spawns.back();
    const int axis = g.axisControllers[static_cast<size_t>(s.a)]->AxisIndex();
    if (g.GetcurrentRotationIndexBuAxis(axis) == s.b) g.RotateRight();
  }

  // Made first and ended last, as a process's.
  Kestrune::SdkProcess sdkProcess;
  engine::KeyValueStore prefs;
  engine::Runtime runtime;
  engine::Runtime::Scope current{runtime};
  std::vector<Recorded> log;

 private:
  // Records the game's signals through the observer interface the trace uses.
  class Recorder final : public GameObserver {
   public:
    explicit Recorder(GameFixture& fixture) : GameObserver(fixture.runtime), f_(fixture) {}

   protected:
    void Attach(GameController& c) override {
      auto& s = c.signals;
      auto& log = f_.log;
      auto now = [this] { return f_.now(); };
      Hold(s.Tapped.Subscribe([&log, now] { log.push_back({now(), "tap", ""}); }));
      Hold(s.FigureSpawned.Subscribe(
          [&log, now](int lane, int shape, int color) { log.push_back({now(), "spawn", "", lane, shape, color}); }));
      Hold(s.FigureJudged.Subscribe([&log, now](int lane, int shape, int color, bool match) {
        log.push_back({now(), "arrive", "", lane, shape, color, match});
      }));
      Hold(s.BannerShown.Subscribe([&log, now](const std::string& text, float delay) {
        log.push_back({now(), "banner", text, static_cast<int>(delay * 1000)});
      }));
      Hold(s.LevelCompleted.Subscribe([&log, now](int level) { log.push_back({now(), "level", "", level}); }));
      Hold(s.RunEnded.Subscribe([&log, now](int level, float) { log.push_back({now(), "game_over", "", level}); }));
      Hold(s.StartScreenShown.Subscribe([&log, now] { log.push_back({now(), "start_screen", ""}); }));
      Hold(c.LifeChangedEvent.Subscribe([&log, now](int lives) { log.push_back({now(), "lives", "", lives}); }));
    }

   private:
    GameFixture& f_;
  };
  Recorder recorder_{*this};
};

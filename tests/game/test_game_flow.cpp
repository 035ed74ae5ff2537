// Run flow, cube state and the lives display, driven through the headless game.
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/UILayout.h"
#include "game/GameScene.h"
#include "game/AxisController.h"
#include "game/LifeController.h"
#include "support/GameFixture.h"

namespace {
constexpr double kFrame = 1.0 / 60.0;

double FirstAfter(const std::vector<Recorded>& events, double t) {
  for (const auto& e : events) {
    if (e.t >= t - 1e-9) return e.t;
  }
  return -1;
}
}  // namespace

using GameFlow = GameFixture;

TEST_F(GameFlow, FirstRunAndLaterRunTimelinesFromThePress) {
  ASSERT_TRUE(game().isFirstSession());
  Press();
  const double tap = now();
  // The first-run flag is written when the hints start, at the end of the swing.
  Seconds(1.9);
  EXPECT_EQ(prefs.GetInt("IsFirstSession", 0), 0);
  Seconds(0.2);
  EXPECT_EQ(prefs.GetInt("IsFirstSession", 0), 1);
  EXPECT_TRUE(game().tutor_tapLeft->gameObject().activeSelf());
  ASSERT_TRUE(StepUntil([&] { return !Events("spawn").empty(); }, 10));
  EXPECT_NEAR(Events("spawn")[0].t - tap, 8.0, 1e-6);
  ASSERT_EQ(Events("banner").size(), 1u);
  EXPECT_EQ(Events("banner")[0].text, "GO!");
  EXPECT_NEAR(Events("banner")[0].t - tap, 6.0, 1e-6);
  EXPECT_TRUE(game().tutor_tapRight->gameObject().activeSelf());

  // Lose three lives, then wait for the start screen.
  MissThreeFigures();
  ASSERT_EQ(Events("game_over").size(), 1u);
  ASSERT_TRUE(StepUntil([&] { return !Events("start_screen").empty(); }, 10));
  EXPECT_NEAR(Events("start_screen")[0].t - Events("game_over")[0].t, 4.0, 1e-6);

  // A later run in the same launch: "GO!" 3 s and the first spawn 5 s after the press.
  EXPECT_TRUE(game().tapToStartText->enabled());
  EXPECT_EQ(game().gameLife, 3);
  Press();
  const double tap2 = now();
  const size_t spawnsBefore = Events("spawn").size();
  ASSERT_TRUE(StepUntil([&] { return Events("spawn").size() > spawnsBefore; }, 10));
  EXPECT_NEAR(Events("spawn").back().t - tap2, 5.0, 1e-6);
  EXPECT_NEAR(FirstAfter(Events("banner"), tap2) - tap2, 3.0, 1e-6);
}

TEST_F(GameFlow, MissWithLivesLeftThenTheThirdMissEndsTheRun) {
  Press();
  ASSERT_TRUE(StepUntil([&] { return !Events("spawn").empty(); }, 10));
  MissNext();
  ASSERT_TRUE(StepUntil([&] { return !Events("arrive").empty(); }, 5));
  const double arrival = Events("arrive")[0].t;
  EXPECT_EQ(game().gameLife, 2);
  const auto banners = Events("banner");
  ASSERT_EQ(banners.back().text, "OUCH!");
  EXPECT_NEAR(banners.back().t, arrival, 1e-9);
  EXPECT_EQ(banners.back().a, 1000);  // grows after 1 s
  ASSERT_TRUE(StepUntil([&] { return Events("spawn").size() > 1; }, 6));
  EXPECT_NEAR(Events("spawn")[1].t - arrival, 4.0, 1e-6);
  EXPECT_EQ(Events("banner").back().text, "GO!");
  EXPECT_NEAR(Events("banner").back().t - arrival, 3.0, 1e-6);

  // Progress survives a lost life.
  game().gameCurrentProgress = 0.4f;
  MissNext();
  ASSERT_TRUE(StepUntil([&] { return Events("arrive").size() > 1; }, 5));
  EXPECT_FLOAT_EQ(game().gameCurrentProgress, 0.4f);

  ASSERT_TRUE(StepUntil([&] { return Events("spawn").size() > 2; }, 6));
  const size_t bannersBefore = Events("banner").size();
  MissNext();
  ASSERT_TRUE(StepUntil([&] { return Events("arrive").size() > 2; }, 5));
  ASSERT_EQ(Events("game_over").size(), 1u);
  EXPECT_EQ(Events("game_over")[0].a, 1);
  // The third miss shows "TRY AGAIN", never "OUCH!".
  const auto after = Events("banner");
  ASSERT_EQ(after.size(), bannersBefore + 1);
  EXPECT_EQ(after.back().text, "TRY AGAIN");
  EXPECT_EQ(Events("lives").back().a, 0);
}

TEST_F(GameFlow, ControlsAreInertBeforeTheFirstPress) {
  auto& g = game();
  g.RotateRight();
  g.RotateLeft();
  g.ChangeColor(1);
  Seconds(0.5);
  EXPECT_EQ(g.currentRotationIndex, 0);
  EXPECT_EQ(g.currentColorIndex, 0);
  EXPECT_EQ(g.cubeMaterial->color, g.ColorState[0]);
  EXPECT_NEAR(g.Cube()->transform().localEulerAngles().y, 0.0f, 1e-3f);
}

TEST_F(GameFlow, TurnsTakeTheShortWayAndWrap) {
  auto& g = game();
  Press();
  // Four right steps: 0 -> -90 -> -180 -> -270 -> 0, each a quarter turn.
  for (int step = 1; step <= 4; ++step) {
    const float before = g.Cube()->transform().localEulerAngles().y;
    g.RotateRight();
    EXPECT_EQ(g.currentRotationIndex, step % 4);
    EXPECT_EQ(g.oldRotationIndex, g.currentRotationIndex);
    runtime.Step();
    runtime.Step();
    const float during = g.Cube()->transform().localEulerAngles().y;
    // Moving towards lower yaw (mod 360) by a small amount, never the long way.
    EXPECT_LT(engine::WrapDegrees(during - before), 0.0f);
    EXPECT_GT(engine::WrapDegrees(during - before), -90.0f);
    Seconds(0.3);
    const float target = engine::WrapDegrees(g.RotationState[static_cast<size_t>(step % 4)]);
    EXPECT_NEAR(engine::WrapDegrees(g.Cube()->transform().localEulerAngles().y - target), 0.0f, 1e-3f);
  }
  g.RotateLeft();
  EXPECT_EQ(g.currentRotationIndex, 3);
  EXPECT_EQ(g.GetcurrentRotationIndexBuAxis(1), 2);
  g.RotateRight();
  EXPECT_EQ(g.GetcurrentRotationIndexBuAxis(0), 0);
  EXPECT_EQ(g.GetcurrentRotationIndexBuAxis(1), 3);
}

// Headless, the runtime presses the control under a press and the controls
// whose key was pressed, as in the window; a hidden control takes nothing.
TEST_F(GameFlow, OnScreenControlsArePressedHeadless) {
  auto& g = game();
  Press();
  ASSERT_TRUE(g.canControl);
  auto* right = runtime.FindActiveObject("RightControl")->GetComponent<engine::UIImage>();
  ASSERT_NE(right, nullptr);
  const engine::UIRect rect = engine::LayoutElement(*right, engine::kHeadlessScreen);
  runtime.input().QueuePress(rect.center / engine::UIPixelsPerPoint(engine::kHeadlessScreen));
  runtime.Step();
  EXPECT_EQ(g.currentRotationIndex, 1);
  runtime.input().QueueKey("Left");
  runtime.input().QueueKey("Left");
  runtime.Step();
  EXPECT_EQ(g.currentRotationIndex, 3);
  // The second colour's button shows from level 3 on.
  runtime.input().QueueKey("2");
  runtime.Step();
  EXPECT_EQ(g.currentColorIndex, 0);
}

TEST_F(GameFlow, TwoRecolouringsLeaveTheLastColour) {
  auto& g = game();
  Press();
  g.gameActiveColors = {g.ColorState[0], g.ColorState[1], g.ColorState[2]};
  g.ChangeColor(1);
  Seconds(0.1);
  g.ChangeColor(2);
  Seconds(0.5);
  EXPECT_EQ(g.currentColorIndex, 2);
  EXPECT_EQ(g.cubeMaterial->color, g.ColorState[2]);
}

// A colour pressed just before the camera is back on the start screen: the
// reset stops the recolouring, so the next run starts in the first colour.
TEST_F(GameFlow, RecolouringAtTheEndOfARunStopsAtTheReset) {
  auto& g = game();
  Press();
  MissThreeFigures();
  ASSERT_EQ(Events("game_over").size(), 1u);
  // The swing back takes 4 s; press a colour in its last tenth of a second.
  const double back = Events("game_over")[0].t + 4.0;
  ASSERT_TRUE(StepUntil([&] { return now() >= back - 0.1 - 1e-9; }, 5));
  g.ChangeColor(1);
  ASSERT_TRUE(StepUntil([&] { return !Events("start_screen").empty(); }, 1));
  Seconds(0.5);
  EXPECT_EQ(g.currentColorIndex, 0);
  EXPECT_EQ(g.cubeMaterial->color, g.ColorState[0]);
}

TEST_F(GameFlow, JudgedAtTheMomentOfArrivalEvenMidTurn) {
  auto& g = game();
  Press();
  ASSERT_TRUE(StepUntil([&] { return !Events("spawn").empty(); }, 10));
  const int shape = Events("spawn")[0].b;
  // Two frames before arrival turn the cube to the figure's side: the turn
  // is still running when the figure arrives, and the new index counts.
  const double arrival = Events("spawn")[0].t + 3.0;
  ASSERT_TRUE(StepUntil([&] { return now() >= arrival - 2 * kFrame - 1e-9; }, 5));
  const int current = g.currentRotationIndex;
  if (current == shape) {
    g.RotateRight();
    g.RotateLeft();
  }
  while (g.currentRotationIndex != shape) g.RotateRight();
  ASSERT_TRUE(StepUntil([&] { return !Events("arrive").empty(); }, 1));
  EXPECT_TRUE(Events("arrive")[0].flag);
  EXPECT_FLOAT_EQ(g.gameCurrentProgress, 0.2f);
}

TEST_F(GameFlow, ColourButtonsFollowTheColoursInPlay) {
  auto& g = game();
  auto visible = [&](size_t i) { return g.colorButtons[i]->gameObject().activeSelf(); };
  for (size_t i = 0; i < g.colorButtons.size(); ++i) {
    EXPECT_FALSE(visible(i));
    // Half opacity whatever the colour's own alpha.
    EXPECT_FLOAT_EQ(g.colorButtons[i]->color.a, 0.5f);
    EXPECT_FLOAT_EQ(g.colorButtons[i]->color.r, g.ColorState[i].r);
  }
  EXPECT_EQ(g.colorButtons[0]->transform().parent()->transform().localScale, glm::vec3(0.0f));
}

TEST_F(GameFlow, LogoGoesAtTheFirstTapAndStaysHidden) {
  auto& g = game();
  ASSERT_TRUE(g.logo->activeSelf());
  Press();
  EXPECT_FALSE(g.logo->activeSelf());
  EXPECT_FALSE(g.tapToStartText->enabled());
  // A second press during the swing does nothing.
  const size_t taps = Events("tap").size();
  Press();
  EXPECT_EQ(Events("tap").size(), taps);
}

TEST_F(GameFlow, RestartLeadsBackToAPlayableGameScene) {
  Press();
  Seconds(3);
  auto* before = &game();
  before->OnRestartButtonClick();
  runtime.StepFrames(3);
  auto& after = game();
  EXPECT_NE(&after, before);
  EXPECT_EQ(runtime.activeSceneIndex(), kGameScene);
  EXPECT_TRUE(after.tapToStartText->enabled());
  EXPECT_FALSE(after.canControl);
  EXPECT_TRUE(after.logo->activeSelf());
  Press();
  ASSERT_TRUE(StepUntil([&] { return !Events("spawn").empty(); }, 10));
}

TEST_F(GameFlow, LivesDisplayShowsTheValueItIsGiven) {
  Press();
  Seconds(3.5);  // the panel has grown and the lives display exists
  auto* lives = runtime.FindFirstActive<LifeController>();
  ASSERT_NE(lives, nullptr);
  ASSERT_EQ(lives->life.size(), 3u);
  // A lost life reaches the display through the controller's event.
  MissThreeFigures();
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(lives->life[i]->ActiveLife()->activeSelf()) << "icon " << i;
  struct Case {
    int value;
    bool filled[3];
  };
  const Case cases[] = {{3, {true, true, true}},  {2, {true, true, false}}, {1, {true, false, false}},
                        {0, {false, false, false}}, {-1, {false, false, false}}, {5, {true, true, true}}};
  for (const auto& c : cases) {
    lives->Refresh(c.value);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(lives->life[i]->ActiveLife()->activeSelf(), c.filled[i]) << "value " << c.value << " icon " << i;
    }
  }
}

// A scene short of what the code indexes is named at load and switches the
// game off instead of failing later.
struct SceneFault {
  const char* name;
  const char* field;
  std::function<void(GameController&)> spoil;
  friend void PrintTo(const SceneFault& fault, std::ostream* os) { *os << fault.name; }
};

class GameSceneReferences : public ::testing::TestWithParam<SceneFault> {};

TEST_P(GameSceneReferences, AreNamedAtSceneLoad) {
  engine::KeyValueStore prefs;
  engine::InstallPrefs(&prefs);
  std::vector<std::string> errors;
  auto listening = engine::Log::Listen([&](engine::LogType type, const std::string& message, const std::string&) {
    if (type == engine::LogType::Error) errors.push_back(message);
  });
  {
    engine::Runtime runtime;
    runtime.SetBuildList({[](engine::Runtime& rt) {
      BuildGameScene(rt);
      GetParam().spoil(*rt.FindFirstActive<GameController>());
    }});
    runtime.LoadScene(0);
    runtime.input().QueuePress();
    runtime.StepSeconds(12);  // no crash while the player presses and time runs
    auto* game = runtime.FindFirstActive<GameController>();
    ASSERT_NE(game, nullptr);
    EXPECT_FALSE(game->IsWired());
    EXPECT_FALSE(game->canControl);
  }
  listening.Reset();
  engine::InstallPrefs(nullptr);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(std::string("'") + GetParam().field + "'"), std::string::npos) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GameSceneReferences,
    ::testing::Values(
        // A later change of the scene forgot the banner.
        SceneFault{"NoBanner", "TryText", [](GameController& c) { c.TryText = nullptr; }},
        // Two-lane levels use lane 1.
        SceneFault{"OneLane", "axisControllers", [](GameController& c) { c.axisControllers.resize(1); }},
        // Levels bring in colours up to the fourth, whatever the buttons.
        SceneFault{"ThreeColours", "ColorState",
                   [](GameController& c) {
                     c.ColorState.resize(3);
                     c.colorButtons.resize(3);
                   }},
        // Something placed before the buttons moves the last one past the colours.
        SceneFault{"ButtonPastTheColours", "colorButtons",
                   [](GameController& c) {
                     engine::Object* panel = c.colorButtons[0]->transform().parent();
                     c.runtime().CreateObject("Spacer", panel).transform().SetSiblingIndex(0);
                   }}),
    [](const ::testing::TestParamInfo<SceneFault>& info) { return std::string(info.param.name); });

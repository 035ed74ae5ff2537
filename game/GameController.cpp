/*
 * Drives a run from the first tap to game over and back to the start screen. Awake checks the
 * scene and subscribes to the lanes; a tap turns the camera, and then a routine sends figures down
 * the lanes. Each arrival comes back to FigureHandler, which compares it with the cube's logical
 * side and colour and either adds progress or takes a life. Both outcomes can stop the spawner
 * through the shared spawn flag, and timed Invoke calls start it again. Tweens are decoration
 * except for the two camera turns, whose completion moves the flow on.
 */
#include "game/GameController.h"

#include <algorithm>
#include <optional>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "game/AxisController.h"
#include "game/Key.h"
#include "game/SdkSeam.h"

using engine::Color;
using engine::Ease;
using engine::LoopType;
using engine::Tweens;

namespace {

// Wraps a callback so that it does nothing once the controller is gone.
template <class F>
std::function<void()> While(GameController& controller, F f) {
  // The callback holds a Ref instead of a bare pointer because a tween may finish after the
  // controller is destroyed.
  engine::Ref<GameController> self(controller);
  return [self, f] {
    if (auto* c = self.Get()) f(*c);
  };
}

constexpr Color kOpaqueWhite{1, 1, 1, 1};

// One step of the schedule. An empty optional keeps the value already in force, so rows depend on
// those before them: level 9 sets a progress step of 0.2 and levels 10 to 14 inherit it.
struct Row {
  int speed;
  std::optional<float> progressStep;
  std::optional<int> axisCount;
  int color;  // -1: none
  const char* banner;
};
const std::optional<float> same;
const std::optional<int> sameAxis;
// The difficulty schedule: levels 2 to 21; any other level takes kBeyond.
const Row kRows[] = {
    {1, same, sameAxis, -1, Key::faster},       // 2
    {1, same, sameAxis, 1, Key::newcolor},      // 3
    {2, same, sameAxis, -1, Key::faster},       // 4
    {3, same, sameAxis, -1, Key::morefaster},   // 5
    {1, 0.1f, 2, -1, Key::newaxis},             // 6
    {1, 0.05f, 1, 2, Key::newcolor},            // 7
    {2, 0.1f, 2, -1, Key::faster},              // 8
    {3, 0.2f, 1, -1, Key::morefaster},          // 9
    {3, same, 2, -1, Key::newaxis},             // 10
    {4, same, 2, -1, Key::morefaster},          // 11
    {5, same, 1, -1, Key::morefaster},          // 12
    {6, same, 1, -1, Key::topspeed},            // 13
    {6, same, 2, -1, Key::newaxis},             // 14
    {3, 0.1f, 1, 3, Key::newcolor},             // 15
    {4, same, 1, -1, Key::faster},              // 16
    {5, same, 1, -1, Key::morefaster},          // 17
    {3, same, 2, -1, Key::newaxis},             // 18
    {4, same, 2, -1, Key::faster},              // 19
    {5, same, 2, -1, Key::morefaster},          // 20
    {6, same, 2, -1, Key::amazing},             // 21
};
// Used from level 22 on. It sets no progress step, so the 0.1 from level 15 stays in force.
const Row kBeyond{6, same, 2, -1, Key::best};

// What the schedule asks of the scene: this many lanes and colours.
size_t RequiredLanes() {
  // Derived from the table so that the scene check follows any change to the schedule; the present
  // rows give 2.
  int lanes = 1;
  for (const Row& row : kRows) lanes = std::max(lanes, row.axisCount.value_or(1));
  return static_cast<size_t>(std::max(lanes, kBeyond.axisCount.value_or(1)));
}
size_t RequiredColors() {
  // Starting at 0 covers the first colour, which every run needs, and makes the -1 rows harmless.
  // The highest index now is 3, so four colours are required.
  int highest = 0;
  for (const Row& row : kRows) highest = std::max(highest, row.color);
  return static_cast<size_t>(std::max(highest, kBeyond.color) + 1);
}

}  // namespace

// ---------------------------------------------------------------- run flow

bool GameController::isFirstSession() const { return engine::Prefs().GetInt(Key::IsFirstSession, 0) != 1; }

// Collects the names of all unset references before logging, so one start reports everything. The
// rest of the class dereferences these fields without checking and relies on a true result here;
// logo is left out because it may be absent.
bool GameController::CheckSceneReferences() {
  std::vector<std::string> missing;
  auto need = [&missing](bool present, const char* field) {
    if (!present) missing.emplace_back(field);
  };
  // Two-lane levels use lane 1.
  need(axisControllers.size() >= RequiredLanes() &&
           std::all_of(axisControllers.begin(), axisControllers.end(),
                       [](const auto& lane) { return static_cast<bool>(lane); }),
       "axisControllers");
  need(static_cast<bool>(cube), "cube");
  need(cubeMaterial != nullptr, "cubeMaterial");
  // Levels bring colours in by index.
  need(ColorState.size() >= RequiredColors(), "ColorState");
  need(!FormMaterials.empty() && std::all_of(FormMaterials.begin(), FormMaterials.end(),
                                             [](const auto& m) { return m != nullptr; }),
       "FormMaterials");
  // A button takes the colour of its sibling index.
  need(colorButtons.size() >= ColorState.size() && !colorButtons.empty() &&
           std::all_of(colorButtons.begin(), colorButtons.end(),
                       [this](const auto& b) {
                         // The parent is required because ColorPanel returns it, and the index
                         // bound is what lets InitButtonsColor look up ColorState directly.
                         return b && b->transform().parent() != nullptr &&
                                static_cast<size_t>(b->transform().GetSiblingIndex()) < ColorState.size();
                       }),
       "colorButtons");
  need(static_cast<bool>(progressPanel), "progressPanel");
  need(static_cast<bool>(progressBar), "progressBar");
  need(static_cast<bool>(progressLevelText), "progressLevelText");
  need(static_cast<bool>(tapToStartText), "tapToStartText");
  need(static_cast<bool>(TryText), "TryText");
  need(static_cast<bool>(lifePanel), "lifePanel");
  need(static_cast<bool>(tutor_tapLeft), "tutor_tapLeft");
  need(static_cast<bool>(tutor_tapRight), "tutor_tapRight");
  need(static_cast<bool>(stars), "stars");
  need(static_cast<bool>(failEffect), "failEffect");
  need(static_cast<bool>(confetiEffect), "confetiEffect");
  need(MainCamera() != nullptr, "main camera");
  for (const auto& field : missing) {
    engine::Log::Error("GameController: scene reference '" + field + "' is not set; the game is switched off");
  }
  return missing.empty();
}

// Invokables are registered by name first, as the later Invoke calls refer to them. On a failed
// check the method leaves before subscribing or touching the scene. StartGameActiveColors has to
// precede SetCubeToStartColor, which reads the first active colour.
void GameController::Awake() {
  RegisterInvokable("StartSpawnFigures", [this] { StartSpawnFigures(); });
  RegisterInvokable("ShowGameUI", [this] { ShowGameUI(); });
  RegisterInvokable("ShowGo", [this] { ShowGo(); });
  RegisterInvokable("SetNewLevel", [this] { SetNewLevel(); });
  RegisterInvokable("DelayStartSpawnWithGo", [this] { DelayStartSpawnWithGo(); });

  wired_ = CheckSceneReferences();
  if (!wired_) {
    SetEnabled(false);
    return;
  }
  SdkSeam::RestartInterstitialPacing();
  Subscribe();
  StartTiming();
  StartGameActiveColors();
  SetCubeToCurrentRotationState();
  SetCubeToStartColor();
  InitButtonsColor();
  HideColorPanel();
  SetStartState();
}

void GameController::Subscribe() {
  for (auto& lane : axisControllers) {
    // The handler captures this, so its subscriptions are kept in a member of the same controller.
    laneArrivals_.push_back(lane->FigureMovingDoneEvent.Subscribe(
        [this](int figureIndex, int colorIndex, AxisController& axis) { FigureHandler(figureIndex, colorIndex, axis); }));
  }
}

// Brings the timings, progress step and lane count back to level 1 values. This also undoes the
// longer first-session delay set in SetGameState.
void GameController::StartTiming() {
  gameProgressStep = Key::GameProgressStep;
  gameAxisCount = 1;
  TimeStartGameDelay = Key::TimeStartGameDelay;
  TimeForChanging = Key::TimeForChanging;
  TimeBetweenSpawn = Key::TimeBetweenSpawn;
  TimeFromSpawnToStart = Key::TimeFromSpawnToStart;
  TimeFromStartToCube = Key::TimeFromStartToCube;
  TimeDelayFigure = Key::TimeDelayFigure;
}

// Null when there is no camera. The scene check tests for that; the other callers dereference the
// result.
engine::Object* GameController::MainCamera() const {
  auto* camera = runtime().MainCamera();
  return camera ? &camera->gameObject() : nullptr;
}

// Same angles as the end of the turn in SetCamToStartPositionSmoothly, so the view does not jump
// when that turn completes.
void GameController::StartCamPosition() { MainCamera()->transform().SetLocalEulerAngles({0.0f, -45.0f, 0.0f}); }

void GameController::SetStartState() {
  StartCamPosition();
  TryText->gameObject().SetActive(false);
  lifePanel->SetActive(false);

  // The enabled flag of this text doubles as the game's "waiting for a tap" state, which Update
  // reads.
  tapToStartText->SetEnabled(true);
  tapToStartText->color = kOpaqueWhite;
  Tweens().Kill(tapToStartText.Get());
  // Looping with -1 the text pulses until SetGameState kills the fade.
  Tweens().UIFade(*tapToStartText, 0.0f, 1.0f).SetLoops(-1, LoopType::Yoyo);

  progressPanel->SetActive(false);
  tutor_tapLeft->gameObject().SetActive(false);
  tutor_tapRight->gameObject().SetActive(false);
  ResetGamePrefs();
}

// Resets the run's fields, not the stored preferences. Progress is zeroed before
// RefreshProgressBar, which would otherwise be able to complete a level, and the rotation index
// before the cube is snapped to it.
void GameController::ResetGamePrefs() {
  gameLife = Key::MaxLifeCount;
  gameLevel = 1;
  gameCurrentProgress = 0.0f;
  RefreshProgressBar();
  LifeChangedEvent.Raise(gameLife);
  StartTiming();
  StartGameActiveColors();
  InitButtonsColor();
  SetCubeToStartColor();
  currentRotationIndex = 0;
  oldRotationIndex = 0;
  currentColorIndex = 0;
  SetCubeToCurrentRotationState();
}

void GameController::Update() {
  // Once a run has begun the text is disabled, so further presses do not start another.
  if (runtime().input().PointerPressed() && tapToStartText->enabled()) SetGameState();
}

void GameController::SetGameState() {
  canControl = true;
  tapToStartText->SetEnabled(false);
  Tweens().Kill(tapToStartText.Get());
  if (auto* shownLogo = logo.Get()) shownLogo->SetActive(false);
  // Read before the camera turn, because FirstSessionUI stores the flag when the hints come up.
  const bool first = isFirstSession();
  // The two hints take 2 seconds each, so "go" at 6 - 2 = 4 seconds follows them.
  if (first) TimeStartGameDelay = 6.0f;
  signals.Tapped.Raise();
  signals.RunStarted.Raise(first);

  Tweens()
      .LocalRotate(*MainCamera(), {27.5f, -45.0f, 0.0f}, 2.0f)
      .OnComplete(While(*this, [](GameController& c) {
        c.Invoke("StartSpawnFigures", c.TimeStartGameDelay);
        c.Invoke("ShowGameUI", 0.0f);
        c.Invoke("ShowGo", c.TimeStartGameDelay - 2.0f);
      }));
  SdkSeam::SessionStarted();
}

// During level 1 the colour buttons stay hidden, since a single active colour leaves nothing to
// choose.
void GameController::ShowGameUI() {
  ShowColorPanel();
  ShowActiveColorButtons();
  ShowProgressBar();
  if (isFirstSession()) FirstSessionUI();
}

void GameController::FirstSessionUI() {
  static constexpr float hintDuration = 0.5f;
  if (isFirstSession()) {
    tutor_tapLeft->gameObject().SetActive(true);
    tutor_tapLeft->color = kOpaqueWhite.WithAlpha(0.0f);
    // The second hint starts from a callback, so it is held by Ref and checked again there.
    engine::Ref<engine::UIText> right = tutor_tapRight;
    Tweens()
        .UIColor(*tutor_tapLeft, kOpaqueWhite, hintDuration)
        .SetLoops(4, LoopType::Yoyo)
        .OnComplete([right] {
          auto* hint = right.Get();
          if (!hint) return;
          hint->gameObject().SetActive(true);
          hint->color = kOpaqueWhite.WithAlpha(0.0f);
          Tweens().UIColor(*hint, kOpaqueWhite, hintDuration).SetLoops(4, LoopType::Yoyo);
        });
  }
  // Stored as soon as the hints begin, so leaving halfway does not bring them back in the next
  // session.
  engine::Prefs().SetInt(Key::IsFirstSession, 1);
}

// CameraShake kills the tweens on the controller's object, so it comes before the camera turn. If
// both used one object, the reverse order would cancel the turn and with it the return to the
// start screen.
void GameController::GameOver() {
  spawn = false;
  StopEvent.Raise();
  failEffect->Play();
  CameraShake();
  ActivateTryText(Key::gameover, 1.0f, 1.0f);
  SetCamToStartPositionSmoothly();
}

// The run's values stay readable during these 4 seconds; SetStartState resets them at the end. The
// game over banner needs 3 seconds in all, so it has closed by then.
void GameController::SetCamToStartPositionSmoothly() {
  Tweens()
      .LocalRotate(*MainCamera(), {0.0f, -45.0f, 0.0f}, 4.0f)
      .OnComplete(While(*this, [](GameController& c) {
        c.SetStartState();
        // Raised after the reset, so observers find the fresh state.
        c.signals.StartScreenShown.Raise();
        SdkSeam::OfferInterstitial();
        c.signals.InterstitialOffered.Raise();
      }));
}

void GameController::OnRestartButtonClick() { runtime().LoadScene(0); }

// ------------------------------------------------------ rotation and colour

void GameController::RotateRight() {
  if (!canControl) return;
  IncrementCurrentFigureIndex();
  // The index has already changed while the mesh still turns, and arrivals are judged by the
  // index. A turn therefore counts from the moment of the press.
  RotateMesh(RotationState[static_cast<size_t>(currentRotationIndex)]);
  ChangeOldRotationIndex();
}

void GameController::RotateLeft() {
  if (!canControl) return;
  DecrementCurrentFigureIndex();
  RotateMesh(RotationState[static_cast<size_t>(currentRotationIndex)]);
  ChangeOldRotationIndex();
}

void GameController::IncrementCurrentFigureIndex() {
  ++currentRotationIndex;
  // Wraps from 3 to 0 with the four default angles; the decrement wraps from 0 to 3.
  if (currentRotationIndex > static_cast<int>(RotationState.size()) - 1) currentRotationIndex = 0;
}

void GameController::DecrementCurrentFigureIndex() {
  --currentRotationIndex;
  if (currentRotationIndex < 0) currentRotationIndex = static_cast<int>(RotationState.size()) - 1;
}

void GameController::ChangeOldRotationIndex() { oldRotationIndex = currentRotationIndex; }

void GameController::RotateMesh(float angle) {
  // Ends an unfinished turn first, so that quick presses do not leave two tweens pulling at the
  // cube.
  Tweens().Kill(*cube);
  Tweens().LocalRotate(*cube, {0.0f, angle, 0.0f}, TimeForChanging).SetEase(Ease::OutBack);
}

// The second lane meets the side one step before the current one: index 2 gives 1, and index 0
// wraps to 3.
int GameController::GetSecondAxisFigureIndex() const {
  const int index = currentRotationIndex - 1;
  return index < 0 ? static_cast<int>(RotationState.size()) - 1 : index;
}

// Any axis other than 0 counts as the second one.
int GameController::GetcurrentRotationIndexBuAxis(int axis) const {
  return axis != 0 ? GetSecondAxisFigureIndex() : currentRotationIndex;
}

// As with turning, the new colour counts at once and the material follows over TimeForChanging.
// The index goes into ColorState without a range check, so callers must pass a valid one.
void GameController::ChangeColor(int colorIndex) {
  if (!canControl) return;
  currentColorIndex = colorIndex;
  Tweens().MaterialColor(cubeMaterial, ColorState[static_cast<size_t>(colorIndex)], TimeForChanging)
      .SetEase(Ease::OutQuad);
}

std::shared_ptr<engine::Material> GameController::GetFormMaterial(int index) const {
  return FormMaterials[static_cast<size_t>(index)];
}

Color GameController::GetColor(int index) const { return ColorState[static_cast<size_t>(index)]; }

void GameController::SetCubeToCurrentRotationState() {
  // A turn still running would overwrite the angle set below.
  Tweens().Kill(*cube);
  cube->transform().SetLocalEulerAngles({0.0f, RotationState[static_cast<size_t>(currentRotationIndex)], 0.0f});
}

// Both turning methods update the old index right after starting the tween, so after a turn this
// snaps the cube to where that turn was heading.
void GameController::SetCubeToOldRotationState() {
  Tweens().Kill(*cube);
  cube->transform().SetLocalEulerAngles({0.0f, RotationState[static_cast<size_t>(oldRotationIndex)], 0.0f});
}

void GameController::SetCubeToStartColor() {
  // A recolouring still running would carry on past the reset.
  Tweens().Kill(cubeMaterial);
  cubeMaterial->color = gameActiveColors[0];
}

// Leaves exactly one colour, which SetCubeToStartColor and the random draw need. AddColor then
// appends 1, 2 and 3 in schedule order, so positions in this list match positions in ColorState.
void GameController::StartGameActiveColors() {
  gameActiveColors.clear();
  gameActiveColors.push_back(ColorState[0]);
}

void GameController::InitButtonsColor() {
  for (auto& button : colorButtons) {
    const int k = button->transform().GetSiblingIndex();
    button->color = ColorState[static_cast<size_t>(k)].WithAlpha(0.5f);
  }
  // Hiding everything before showing the active ones also removes buttons left from an earlier
  // run.
  HideColorButtons();
  ShowActiveColorButtons();
}

void GameController::HideColorButtons() {
  for (auto& button : colorButtons) button->gameObject().SetActive(false);
}

void GameController::ShowActiveColorButtons() {
  if (gameActiveColors.size() < 2) return;
  for (size_t i = 0; i < ColorState.size(); ++i) {
    // Colours are matched by value, so entries of ColorState should differ. Buttons are addressed
    // by list position here but coloured by sibling index above, so the list must follow the
    // sibling order.
    if (std::find(gameActiveColors.begin(), gameActiveColors.end(), ColorState[i]) != gameActiveColors.end()) {
      colorButtons[i]->gameObject().SetActive(true);
    }
  }
}

engine::Object* GameController::ColorPanel() const { return colorButtons[0]->transform().parent(); }

void GameController::HideColorPanel() { ColorPanel()->transform().localScale = glm::vec3(0.0f); }

void GameController::ShowColorPanel() {
  engine::Object* panel = ColorPanel();
  panel->transform().localScale = glm::vec3(0.0f);
  Tweens().Kill(*panel);
  Tweens().Scale(*panel, 1.0f, 1.0f).SetEase(Ease::OutQuart);
}

// --------------------------------------------------------- lanes and hits

void GameController::StartSpawnFigures() {
  // Set before the routine starts, because its loop tests the flag first.
  spawn = true;
  StartRoutine(FigureSpawner());
}

// Stopping is cooperative: clearing spawn ends the loop when its current wait is over. Timings and
// lane count are read anew in each round, so a new level takes effect without replacing the
// routine's state.
engine::Routine GameController::FigureSpawner() {
  while (spawn) {
    AxisController* lane;
    if (gameAxisCount == 1) {
      lane = axisControllers[0].Get();
    } else {
      // With two lanes the flag flips after each spawn. It starts false, so the first figure of
      // two-lane play goes to lane 1.
      lane = axisChange ? axisControllers[0].Get() : axisControllers[1].Get();
      axisChange = !axisChange;
    }
    const int shape = GetSpawnFigureIndex();
    const int color = GetSpawnFigureColor();
    if (lane) {
      lane->Spawn(shape, TimeFromSpawnToStart, TimeDelayFigure, TimeFromStartToCube, color);
      signals.FigureSpawned.Raise(LaneIndex(*lane), shape, color);
    }
    co_await engine::WaitSeconds(TimeBetweenSpawn);
  }
}

// The number drawn is later compared with a side of the cube, so shapes and sides share one
// numbering.
int GameController::GetSpawnFigureIndex() {
  return runtime().random().Range(0, static_cast<int>(FormMaterials.size()));
}

int GameController::GetSpawnFigureColor() {
  // The draw is a position in gameActiveColors, yet it is judged against an index into ColorState.
  // This works because colours are activated in ColorState order without gaps; a schedule that
  // skipped one would break the match.
  return runtime().random().Range(0, static_cast<int>(gameActiveColors.size()));
}

// Position in axisControllers, found by address, or -1 for a lane outside the list. Judging uses
// the lane's own AxisIndex instead.
int GameController::LaneIndex(const AxisController& lane) const {
  for (size_t i = 0; i < axisControllers.size(); ++i) {
    if (axisControllers[i].Get() == &lane) return static_cast<int>(i);
  }
  return -1;
}

void GameController::FigureHandler(int figureIndex, int colorIndex, AxisController& axisController) {
  // With rotation index 2, lane axis 0 meets side 2 and axis 1 meets side 1, so shape 1 fits in
  // the second lane.
  const int side = GetcurrentRotationIndexBuAxis(axisController.AxisIndex());
  const bool match = figureIndex == side && colorIndex == currentColorIndex;
  // Raised before the outcome is applied, so observers still see the old progress and lives.
  signals.FigureJudged.Raise(LaneIndex(axisController), figureIndex, colorIndex, match);
  if (match) {
    axisController.PlayEffectHitOk();
    axisController.PlayHitCubeAnimation();
    gameCurrentProgress += gameProgressStep;
    // True when this hit finished the level. With a step of 0.2 that is the fifth hit; misses cost
    // a life but no progress.
    if (RefreshProgressBar()) {
      axisController.PlayEffectHitShine();
      CameraShake();
    }
  } else {
    axisController.PlayEffectHitFail();
    axisController.PlayHitCubeAnimation();
    LostLifeHandler();
  }
}

void GameController::LostLifeHandler() {
  gameLife -= 1;
  LifeChangedEvent.Raise(gameLife);
  if (gameLife <= 0) {
    // Level and progress are reported before GameOver starts the way back to the reset. This
    // branch returns early so that no restart of the spawner is scheduled.
    SdkSeam::RunLost(gameLevel, gameCurrentProgress);
    signals.RunEnded.Raise(gameLevel, gameCurrentProgress);
    GameOver();
    return;
  }
  spawn = false;
  StopEvent.Raise();
  failEffect->Play();
  CameraShake();
  ActivateTryText(Key::ouch, 1.0f, 1.0f);
  // Level and progress survive a lost life. Figures return after this pause plus the 4 seconds in
  // DelayStartSpawnWithGo.
  Invoke("DelayStartSpawnWithGo", Key::TimeFailPause);
}

void GameController::CameraShake() {
  // Stops a previous shake before adding a new one to the same object.
  Tweens().Kill(gameObject());
  Tweens().ShakePosition(gameObject(), 1.0f, 0.15f, 50, 90.0f, false, true);
}

// ------------------------------------------------------ progress and levels

void GameController::ShowProgressBar() {
  progressPanel->SetActive(true);
  progressPanel->transform().localScale = glm::vec3(0.0f);
  Tweens().Kill(*progressPanel);
  engine::Ref<engine::Object> lives = lifePanel;
  Tweens().Scale(*progressPanel, 1.0f, 1.0f).SetEase(Ease::OutQuart).OnComplete([lives] {
    // The lives appear once the progress panel has finished growing.
    if (auto* panel = lives.Get()) panel->SetActive(true);
  });
  RefreshProgressBar();
}

// Redraws the bar and is also where a level is completed. On reaching 1 it stops the spawner,
// moves to the next level and drops any surplus progress; the result tells FigureHandler to
// celebrate.
bool GameController::RefreshProgressBar() {
  bool completed = false;
  if (gameCurrentProgress >= 1.0f) {
    spawn = false;
    gameLevel += 1;
    gameCurrentProgress = 0.0f;
    // Runs after the level number was raised, so confetti begins with the completion of level 10.
    WinEffect();
    NewLevelEvent.Raise();
    Invoke("SetNewLevel", Key::TimeTillNewLevelStart);
    completed = true;
    signals.LevelCompleted.Raise(gameLevel);
  }
  progressBar->fillAmount = gameCurrentProgress;
  progressLevelText->text = std::to_string(gameLevel);
  return completed;
}

void GameController::WinEffect() {
  if (gameLevel > 10) {
    confetiEffect->Play();
  } else {
    stars->Play();
  }
}

// The first call merely schedules, so the new difficulty is in place well before spawning resumes.
void GameController::SetNewLevel() {
  DelayStartSpawnWithGo();
  CheckDifficulty2();
}

// The 4 seconds outlast the longest spawn gap in SetSpeed, 3 seconds. With a shorter delay, a loop
// still waiting could find spawn true again and run beside the new one.
void GameController::DelayStartSpawnWithGo() {
  Invoke("StartSpawnFigures", 4.0f);
  Invoke("ShowGo", 3.0f);
}

void GameController::ShowGo() { ActivateTryText(Key::go, 0.0f, 1.0f); }

void GameController::SetSpeed(int difficultLevel) {
  struct Speed {
    float betweenSpawn, spawnToStart, startToCube;
  };
  // In each row the two travel times add up to the spawn gap, for example 0.875 + 0.875 = 1.75, so
  // quicker spawning comes with equally quicker figures.
  static constexpr Speed kSpeeds[] = {
      {3.0f, 1.5f, 1.5f},     {2.5f, 1.25f, 1.25f},   {2.0f, 1.0f, 1.0f},   {1.75f, 0.875f, 0.875f},
      {1.5f, 0.75f, 0.75f},   {1.25f, 0.625f, 0.625f}, {1.0f, 0.5f, 0.5f},
  };
  // An index outside the table leaves the current timings unchanged.
  if (difficultLevel < 0 || difficultLevel >= static_cast<int>(std::size(kSpeeds))) return;
  const Speed& s = kSpeeds[difficultLevel];
  TimeBetweenSpawn = s.betweenSpawn;
  TimeFromSpawnToStart = s.spawnToStart;
  TimeFromStartToCube = s.startToCube;
}

void GameController::CheckDifficulty2() {
  if (gameLevel == 1) {
    StartTiming();
    return;
  }
  // Level 2 takes row 0 and level 21 row 19. The bounds here must move with the table's length.
  const Row& row = (gameLevel >= 2 && gameLevel <= 21) ? kRows[gameLevel - 2] : kBeyond;
  SetSpeed(row.speed);
  if (row.progressStep) gameProgressStep = *row.progressStep;
  if (row.axisCount) gameAxisCount = *row.axisCount;
  if (row.color >= 0) AddColor(row.color);
  // Delay, growth, display and shrinking take 1 + 0.5 + 1 + 0.5 = 3 seconds, just when "go" takes
  // over the same text.
  ActivateTryText(row.banner, 1.0f, 1.0f);
}

void GameController::AddColor(int colorIndex) {
  gameActiveColors.push_back(ColorState[static_cast<size_t>(colorIndex)]);
  // Refreshes the buttons for the longer list; the first added colour, at level 3, is what makes
  // them appear.
  InitButtonsColor();
}

// There is one banner for all messages, so killing its tweens lets a new text replace a running
// one. The text grows in, stays for showTime and shrinks again; the object remains active at scale
// 0.
void GameController::ActivateTryText(const std::string& text, float delay, float showTime) {
  engine::Object& banner = TryText->gameObject();
  banner.SetActive(true);
  TryText->text = text;
  banner.transform().localScale = glm::vec3(0.0f);
  Tweens().Kill(banner);
  engine::Ref<engine::Object> bannerRef(banner);
  Tweens().Scale(banner, 1.0f, 0.5f).SetDelay(delay).OnComplete([bannerRef, showTime] {
    if (auto* b = bannerRef.Get()) Tweens().Scale(*b, 0.0f, 0.5f).SetDelay(showTime);
  });
  // Sent at once, with the delay as an argument, not when the text becomes visible.
  signals.BannerShown.Raise(text, delay);
}

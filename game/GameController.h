#pragma once
// Runs the game: the run's state, the cube's orientation and colour, the
// spawner and the judging of arrivals, level progress and the schedule, and
// the flow from the start screen through play and game over.
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Event.h"
#include "engine/Rendering.h"
#include "engine/Routine.h"
#include "game/GameSignals.h"

class AxisController;

class GameController : public engine::Component {
 public:
  // Raised by the controller only.
  engine::Signal<GameController> NewLevelEvent;
  engine::Signal<GameController> StopEvent;
  engine::Signal<GameController, int> LifeChangedEvent;

  bool canControl = false;
  int gameLevel = 1;
  float gameCurrentProgress = 0.0f;
  float gameProgressStep = 0.2f;
  int gameAxisCount = 1;
  int gameLife = 3;
  std::vector<engine::Color> gameActiveColors;

  // Set in the scene.
  std::vector<engine::Ref<AxisController>> axisControllers;
  engine::Ref<engine::Object> cube;
  std::shared_ptr<engine::Material> cubeMaterial;

  int currentRotationIndex = 0;
  int currentColorIndex = 0;
  int oldRotationIndex = 0;
  std::vector<float> RotationState{0.0f, -90.0f, -180.0f, -270.0f};

  // Set in the scene.
  std::vector<engine::Color> ColorState;
  std::vector<std::shared_ptr<engine::Material>> FormMaterials = std::vector<std::shared_ptr<engine::Material>>(4);
  std::vector<engine::Ref<engine::UIImage>> colorButtons;

  float TimeStartGameDelay = 3.0f;
  float TimeForChanging = 0.25f;
  float TimeBetweenSpawn = 3.0f;
  float TimeFromSpawnToStart = 1.5f;
  float TimeFromStartToCube = 1.5f;
  float TimeDelayFigure = 0.0f;

  // Set in the scene.
  engine::Ref<engine::Object> progressPanel;
  engine::Ref<engine::UIImage> progressBar;
  engine::Ref<engine::UIText> progressLevelText;
  engine::Ref<engine::UIText> tapToStartText;
  engine::Ref<engine::UIText> TryText;
  engine::Ref<engine::Object> logo;  // may be absent
  engine::Ref<engine::Object> lifePanel;
  engine::Ref<engine::UIText> tutor_tapLeft;
  engine::Ref<engine::UIText> tutor_tapRight;
  engine::Ref<engine::ParticleEffect> stars;
  engine::Ref<engine::ParticleEffect> failEffect;
  engine::Ref<engine::ParticleEffect> confetiEffect;

  bool spawn = false;
  bool axisChange = false;

  // For observers; not part of the game's own flow.
  GameSignals signals;

  bool isFirstSession() const;
  engine::Object* Cube() const { return cube.Get(); }

  void RotateLeft();
  void RotateRight();
  void ChangeColor(int colorIndex);
  void OnRestartButtonClick();
  std::shared_ptr<engine::Material> GetFormMaterial(int index) const;
  engine::Color GetColor(int index) const;
  void SetCubeToOldRotationState();

  // Side of the cube that faces the lane with this axis index.
  int GetcurrentRotationIndexBuAxis(int axis) const;
  // True when every scene reference the game needs is set (checked at creation).
  bool IsWired() const { return wired_; }

  void Awake() override;
  void Update() override;

 private:
  // Run flow.
  void Subscribe();
  void StartTiming();
  void SetStartState();
  void StartCamPosition();
  void ResetGamePrefs();
  void SetGameState();
  void ShowGameUI();
  void FirstSessionUI();
  void SetCamToStartPositionSmoothly();
  void GameOver();
  bool CheckSceneReferences();

  // Cube rotation and colour.
  void RotateMesh(float angle);
  void IncrementCurrentFigureIndex();
  void DecrementCurrentFigureIndex();
  void ChangeOldRotationIndex();
  int GetSecondAxisFigureIndex() const;
  void SetCubeToCurrentRotationState();
  void SetCubeToStartColor();
  void StartGameActiveColors();
  void InitButtonsColor();
  void HideColorButtons();
  void ShowActiveColorButtons();
  void HideColorPanel();
  void ShowColorPanel();
  engine::Object* ColorPanel() const;

  // Lanes and arrivals.
  void StartSpawnFigures();
  engine::Routine FigureSpawner();
  int GetSpawnFigureIndex();
  int GetSpawnFigureColor();
  void FigureHandler(int figureIndex, int colorIndex, AxisController& axisController);
  void LostLifeHandler();
  void CameraShake();
  int LaneIndex(const AxisController& lane) const;

  // Progress and schedule.
  void ShowProgressBar();
  bool RefreshProgressBar();
  void WinEffect();
  void SetNewLevel();
  void DelayStartSpawnWithGo();
  void ShowGo();
  void CheckDifficulty2();
  void SetSpeed(int difficultLevel);
  void AddColor(int colorIndex);
  void ActivateTryText(const std::string& text, float delay, float showTime);
  float GetProgressStep() const { return gameProgressStep; }

  engine::Object* MainCamera() const;

  bool wired_ = false;
  std::vector<engine::Subscription> laneArrivals_;
};

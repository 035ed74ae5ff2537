/*
 * Builds the whole play scene in code and hands it to the game controller. The controller is added
 * to the camera rig first, and the later builders create their objects and store references to
 * them in its fields. Those fields also carry data from one builder to another: the shape
 * materials made along with the cube serve the lane figures, and the colours copied there decide
 * how many colour buttons appear. Input runs the other way, as the buttons keep a reference to the
 * controller and call its methods when pressed.
 */
#include "game/GameScene.h"

#include <cmath>
#include <string>

#include "engine/Rendering.h"
#include "engine/Runtime.h"
#include "game/AnalyticsSettings.h"
#include "game/AxisController.h"
#include "game/GameContent.h"
#include "game/GameController.h"
#include "game/LifeController.h"

using engine::Color;
using engine::Object;
using engine::Runtime;
using engine::UIImage;
using engine::UIText;

namespace {

using GameContent::kColors;
using GameContent::kInk;
// Distance from the rig to the cube's centre, in world units.
constexpr float kCameraDistance = 10.0f;
constexpr float kFieldOfView = 54.0f;
// The cube is seen this far below the horizon: low in the start view, a
// little above the centre in the play view (pitched 27.5° down), with the
// lanes coming in below it.
constexpr float kCubeDepression = 21.0f;
// Looking along yaw -45 puts the rig at about (6.6, 3.6, -6.6), between -z and +x, the two
// directions the lanes occupy.
constexpr float kViewYaw = -45.0f;

// The lanes come in from the camera's side, so the sides that face them are
// the ones in view; the second lane faces the side before lane 0's.
const glm::vec3 kLaneDirections[] = {{0, 0, -1}, {1, 0, 0}};

// Yaw in degrees that turns local +z to the given direction. x goes first into atan2 because yaw 0
// is +z, not +x: lane 0's (0, 0, -1) gives 180 and lane 1's (1, 0, 0) gives 90. The y part is
// ignored.
float YawTowards(const glm::vec3& direction) { return glm::degrees(std::atan2(direction.x, direction.z)); }

// Adds a UI component of type T and places it. Returning the component lets a caller set one more
// field in the same statement, as the panels do with their colour.
template <class T>
T& AddUI(Object& object, glm::vec2 anchor, glm::vec2 offset, glm::vec2 size) {
  auto& element = object.AddComponent<T>();
  element.anchor = anchor;
  element.offset = offset;
  element.size = size;
  return element;
}

UIText& AddText(Runtime& runtime, const std::string& name, Object* parent, const std::string& text, glm::vec2 anchor,
                glm::vec2 offset, float fontSize, Color color) {
  Object& object = runtime.CreateObject(name, parent);
  auto& label = AddUI<UIText>(object, anchor, offset, {fontSize * static_cast<float>(text.size()) * 0.7f, fontSize * 1.4f});
  label.text = text;
  label.fontSize = fontSize;
  label.color = color;
  return label;
}

// The position is local to the parent. With a lane as parent, z therefore runs out along that
// lane.
engine::ParticleEffect& AddEffect(Runtime& runtime, const std::string& name, Object* parent, glm::vec3 position,
                                  Color color, int particles, float speed, float duration = 0.9f) {
  Object& object = runtime.CreateObject(name, parent);
  object.transform().localPosition = position;
  auto& effect = object.AddComponent<engine::ParticleEffect>();
  effect.color = color;
  effect.particles = particles;
  effect.speed = speed;
  effect.duration = duration;
  return effect;
}

// The button keeps the callback beyond the builder that made it, so a callback must not capture
// the builder's locals by reference.
engine::UIButton& MakeButton(Object& object, const std::string& hotkey, std::function<void()> onClick) {
  auto& button = object.AddComponent<engine::UIButton>();
  button.hotkey = hotkey;
  button.onClick = std::move(onClick);
  return button;
}

const Color kWhite{1, 1, 1, 1};

// Camera: the rig carries the controller (so its shake moves the view), the
// camera turns between the start view and the play view.
GameController& BuildCamera(Runtime& runtime) {
  Object& rig = runtime.CreateObject("CameraRig");
  // Direction from the camera to the cube. Stepping back along it from the origin, where the cube
  // stands, gives the rig's position.
  const glm::vec3 towardsCube = engine::EulerToQuat({kCubeDepression, kViewYaw, 0}) * glm::vec3(0, 0, 1);
  rig.transform().localPosition = -towardsCube * kCameraDistance;
  Object& cameraObject = runtime.CreateObject("Main Camera", &rig);
  auto& camera = cameraObject.AddComponent<engine::Camera>();
  camera.fieldOfView = kFieldOfView;
  camera.background = GameContent::kSkyTop;
  camera.backgroundBottom = GameContent::kSkyBottom;
  // The other builders fill in this controller, so it has to exist before they run.
  return rig.AddComponent<GameController>();
}

// Cube with one shape per side: yaw RotationState[i] turns side i to lane 0.
void BuildCube(Runtime& runtime, GameController& controller) {
  Object& cube = runtime.CreateObject("Cube");
  cube.transform().localScale = glm::vec3(1.3f);
  auto& cubeRenderer = cube.AddComponent<engine::MeshRenderer>();
  cubeRenderer.mesh = "cube";
  cubeRenderer.SetMaterial(std::make_shared<engine::Material>(engine::Material{"Cube", kColors[0], ""}));
  controller.cube = cube;
  // The controller gets the very material the cube's renderer uses, so a colour set through it
  // shows on the cube.
  controller.cubeMaterial = cubeRenderer.sharedMaterial;

  for (int i = 0; i < kFigureShapeCount; ++i) {
    const std::string figureMesh = GameContent::FigureMeshName(i);
    auto material =
        std::make_shared<engine::Material>(engine::Material{"Shape " + std::to_string(i), {1, 1, 1, 1}, figureMesh});
    // Indexed by shape number. Entry 0 is also needed by BuildLanes for the figure template.
    controller.FormMaterials[static_cast<size_t>(i)] = material;
    const glm::quat turn = engine::EulerToQuat({0, controller.RotationState[static_cast<size_t>(i)], 0});
    // The wanted side is the one that the turn carries to lane 0, so lane 0's direction is turned
    // backwards. For a yaw of 90 this gives (1, 0, 0), which a turn of 90 brings to (0, 0, -1).
    // Changing RotationState moves the marks along with it, so the picture and the turning stay in
    // step.
    const glm::vec3 side = glm::inverse(turn) * kLaneDirections[0];
    Object& decal = runtime.CreateObject("Side " + std::to_string(i), &cube);
    // Measured in the cube's own space: with the cube's scale of 1.3 the mark's centre lies about
    // 0.66 from the cube's centre. As a child, the mark turns with the cube.
    decal.transform().localPosition = side * 0.505f;
    decal.transform().SetLocalEulerAngles({0, YawTowards(side), 0});
    decal.transform().localScale = glm::vec3(0.62f, 0.62f, 0.05f);
    auto& renderer = decal.AddComponent<engine::MeshRenderer>();
    renderer.mesh = figureMesh;
    // A material of its own, slightly transparent, so that changes to the figures' shape material
    // do not reach the mark on the cube.
    renderer.SetMaterial(std::make_shared<engine::Material>(
        engine::Material{"Side mark " + std::to_string(i), {1, 1, 1, 0.92f}, figureMesh}));
  }

  // BuildColorButtons makes one button per entry and passes its index to ChangeColor, so the order
  // here is the order of the buttons.
  controller.ColorState.assign(std::begin(kColors), std::end(kColors));
}

// Lanes: origin at the cube's centre, local z out along the lane.
void BuildLanes(Runtime& runtime, GameController& controller) {
  for (int laneIndex = 0; laneIndex < 2; ++laneIndex) {
    Object& laneObject = runtime.CreateObject("Lane " + std::to_string(laneIndex));
    // Turning the lane object lets everything below it use the same local coordinates in both
    // lanes.
    laneObject.transform().SetLocalEulerAngles({0, YawTowards(kLaneDirections[laneIndex]), 0});
    auto& lane = laneObject.AddComponent<AxisController>();
    lane.axisIndex = laneIndex;
    lane.gameController = controller;

    Object& figure = runtime.CreateObject("Figure", &laneObject);
    figure.SetActive(false);  // template; clones are shown
    figure.transform().localScale = glm::vec3(0.75f, 0.75f, 0.12f);
    auto& figureRenderer = figure.AddComponent<engine::MeshRenderer>();
    figureRenderer.mesh = GameContent::FigureMeshName(0);
    // FormMaterials must already be filled by BuildCube at this point.
    figureRenderer.SetMaterial(controller.FormMaterials[0]);
    lane.figure = figure;

    Object& spawnPoint = runtime.CreateObject("SpawnPoint", &laneObject);
    // Figures have 6 units to the cube's centre from here, and the start point at 3 marks the
    // halfway position.
    spawnPoint.transform().localPosition = {0, 0, 6.0f};
    Object& startPoint = runtime.CreateObject("StartPoint", &laneObject);
    startPoint.transform().localPosition = {0, 0, 3.0f};
    lane.spawnPoint = spawnPoint;
    lane.startPoint = startPoint;

    // Far enough out to clear the side marks, whose centres lie at about 0.66.
    const glm::vec3 face{0, 0, 0.75f};
    lane.hitOk = AddEffect(runtime, "HitOk", &laneObject, face, {1.0f, 0.95f, 0.6f, 1}, 28, 2.6f);
    lane.hitFail = AddEffect(runtime, "HitFail", &laneObject, face, {0.35f, 0.35f, 0.4f, 1}, 28, 2.2f);
    lane.hitShine = AddEffect(runtime, "HitShine", &laneObject, face, {1.0f, 1.0f, 1.0f, 1}, 40, 4.0f, 1.2f);
    lane.floorPoof = AddEffect(runtime, "FloorPoof", &laneObject, {0, -0.7f, 0.9f}, {0.9f, 0.9f, 1.0f, 1}, 16, 1.4f);
    lane.floorAura = AddEffect(runtime, "FloorAura", &laneObject, {0, -0.7f, 0.3f}, {0.6f, 1.0f, 0.8f, 1}, 12, 0.8f);
    Object& track = runtime.CreateObject("Track", &laneObject);
    // Slightly below the floor effects at -0.7, so the track does not share their height.
    track.transform().localPosition = {0, -0.72f, 3.5f};
    track.transform().localScale = {1.1f, 1.0f, 6.0f};
    auto& trackRenderer = track.AddComponent<engine::MeshRenderer>();
    trackRenderer.mesh = "plane";
    trackRenderer.SetMaterial(std::make_shared<engine::Material>(engine::Material{"Track", {1, 1, 1, 0.55f}, ""}));
    // Appended in lane order, matching each lane's axisIndex.
    controller.axisControllers.emplace_back(lane);
  }
}

// The effects of the whole scene: stars, failure and confetti.
void BuildSceneEffects(Runtime& runtime, GameController& controller) {
  // These effects have no parent, so they keep their place in the world while the cube turns.
  controller.stars = AddEffect(runtime, "Stars", nullptr, {0, 1.2f, 0}, {1.0f, 0.85f, 0.2f, 1}, 40, 3.0f, 1.4f);
  controller.failEffect = AddEffect(runtime, "FailEffect", nullptr, {0, 0.2f, 0}, {0.9f, 0.2f, 0.25f, 1}, 36, 3.2f);
  controller.confetiEffect =
      AddEffect(runtime, "Confetti", nullptr, {0, 1.6f, 0}, {0.6f, 0.4f, 1.0f, 1}, 80, 4.0f, 1.8f);
}

// Logo, start prompt, banner and the tutorial's hints.
void BuildTexts(Runtime& runtime, GameController& controller) {
  Object& logo = runtime.CreateObject("Logo");
  // The logo's box is fixed by hand; the estimate in AddText would make it 470.4 by 117.6.
  AddUI<UIText>(logo, {0.5f, 0.2f}, {0, 0}, {520, 110}).text = "CUBEFLOW";
  logo.GetComponent<UIText>()->fontSize = 84;
  logo.GetComponent<UIText>()->color = kInk;
  controller.logo = logo;

  controller.tapToStartText = AddText(runtime, "TapToStart", nullptr, "TAP TO START", {0.5f, 0.6f}, {0, 0}, 44, kWhite);
  UIText& banner = AddText(runtime, "TryText", nullptr, "", {0.5f, 0.34f}, {0, 0}, 64, {1.0f, 0.55f, 0.15f, 1});
  // The text starts empty, which gives the estimated box zero width. This size has to hold
  // whatever banner is shown later.
  banner.size = {900, 96};
  controller.TryText = banner;

  // The two hints mirror each other and sit on the same sides as the left and right controls they
  // explain.
  controller.tutor_tapLeft =
      AddText(runtime, "TutorTapLeft", nullptr, "TAP TO TURN LEFT", {0.16f, 0.72f}, {0, 0}, 28, kWhite);
  controller.tutor_tapRight =
      AddText(runtime, "TutorTapRight", nullptr, "TAP TO TURN RIGHT", {0.84f, 0.72f}, {0, 0}, 28, kWhite);
}

// Progress panel: background, bar, level number.
void BuildProgressPanel(Runtime& runtime, GameController& controller) {
  Object& progressPanel = runtime.CreateObject("ProgressPanel");
  auto& panelImage = AddUI<UIImage>(progressPanel, {0.5f, 0.07f}, {0, 0}, {460, 56});
  panelImage.color = {1, 1, 1, 0.55f};
  Object& barBack = runtime.CreateObject("ProgressBack", &progressPanel);
  auto& backImage = AddUI<UIImage>(barBack, {0.5f, 0.5f}, {30, 0}, {360, 24});
  backImage.color = {kInk.r, kInk.g, kInk.b, 0.25f};
  Object& bar = runtime.CreateObject("ProgressBar", &progressPanel);
  // Same offset and size as its background, so the unfilled part of the bar shows the background.
  // Both are shifted 30 to the right to leave room for the level badge.
  auto& barImage = AddUI<UIImage>(bar, {0.5f, 0.5f}, {30, 0}, {360, 24});
  barImage.color = {0.3f, 0.82f, 0.5f, 1};
  barImage.filled = true;
  controller.progressPanel = progressPanel;
  controller.progressBar = barImage;
  Object& levelBadge = runtime.CreateObject("LevelBadge", &progressPanel);
  auto& badge = AddUI<UIImage>(levelBadge, {0.5f, 0.5f}, {-185, 0}, {52, 52});
  badge.shape = UIImage::Shape::Circle;
  badge.color = kInk;
  controller.progressLevelText = AddText(runtime, "LevelText", &levelBadge, "1", {0.5f, 0.5f}, {0, 0}, 30, kWhite);
}

// Lives: the controller clones the icon template into its own row.
void BuildLives(Runtime& runtime, GameController& controller) {
  Object& lifePanel = runtime.CreateObject("LifePanel");
  // Fully transparent: the image only gives the row of icons its place and size.
  AddUI<UIImage>(lifePanel, {0.88f, 0.07f}, {0, 0}, {190, 56}).color = {1, 1, 1, 0.0f};
  lifePanel.AddComponent<engine::UIRowLayout>().spacing = 56;
  Object& lifeTemplate = runtime.CreateObject("LifeIcon");
  lifeTemplate.SetActive(false);
  // The faint heart is on the icon itself and the red one on a child. Hiding the child for a lost
  // life leaves the faint heart visible.
  auto& emptyHeart = AddUI<UIImage>(lifeTemplate, {0.5f, 0.5f}, {0, 0}, {44, 44});
  emptyHeart.sprite = GameContent::kHeart;
  emptyHeart.color = {kInk.r, kInk.g, kInk.b, 0.3f};
  lifeTemplate.AddComponent<LifeUI>();
  // Must stay the template's first child: activeLife is left unset here, and LifeUI then takes
  // child 0 as the filled part.
  Object& fullHeart = runtime.CreateObject("Filled", &lifeTemplate);
  auto& fullImage = AddUI<UIImage>(fullHeart, {0.5f, 0.5f}, {0, 0}, {44, 44});
  fullImage.sprite = GameContent::kHeart;
  fullImage.color = {0.95f, 0.25f, 0.35f, 1};
  auto& lives = lifePanel.AddComponent<LifeController>();
  // Both references are needed by the time LifeController::Awake runs, which clones the prefab and
  // subscribes to the controller.
  lives.gameController = controller;
  lives.lifePrefab = lifeTemplate;
  controller.lifePanel = lifePanel;
}

// Colour buttons: children of one panel, in colour order.
void BuildColorButtons(Runtime& runtime, GameController& controller) {
  Object& colorPanel = runtime.CreateObject("ColorPanel");
  AddUI<UIImage>(colorPanel, {0.5f, 0.9f}, {0, 0}, {420, 100}).color = {1, 1, 1, 0.35f};
  for (int i = 0; i < static_cast<int>(controller.ColorState.size()); ++i) {
    Object& buttonObject = runtime.CreateObject("ColorButton " + std::to_string(i), &colorPanel);
    // The row is centred for four colours, at -150, -50, 50 and 150. Another number of colours
    // needs a new starting offset, and more than four also a wider panel.
    auto& image = AddUI<UIImage>(buttonObject, {0.5f, 0.5f}, {-150.0f + 100.0f * static_cast<float>(i), 0}, {80, 80});
    image.shape = UIImage::Shape::Circle;
    // The callback looks the controller up on each press and does nothing if it is gone. The
    // hotkey counts from 1 while ChangeColor takes the index from 0, so key "1" picks colour 0.
    engine::Ref<GameController> target(controller);
    MakeButton(buttonObject, std::to_string(i + 1), [target, i] {
      if (auto* c = target.Get()) c->ChangeColor(i);
    });
    controller.colorButtons.emplace_back(image);
  }
}

// Turn and restart controls.
void BuildControls(Runtime& runtime, GameController& controller) {
  // One row per control; the operation is a controller method without arguments, so a new control
  // needs only a new row.
  struct Control {
    const char* name;
    glm::vec2 anchor;
    float size;
    const char* sprite;
    const char* hotkey;
    void (GameController::*operation)();
  };
  const Control controls[] = {
      {"LeftControl", {0.07f, 0.86f}, 120, GameContent::kArrowLeft, "Left", &GameController::RotateLeft},
      {"RightControl", {0.93f, 0.86f}, 120, GameContent::kArrowRight, "Right", &GameController::RotateRight},
      {"RestartControl", {0.04f, 0.07f}, 60, GameContent::kRestart, "R", &GameController::OnRestartButtonClick},
  };
  engine::Ref<GameController> target(controller);
  for (const Control& c : controls) {
    Object& object = runtime.CreateObject(c.name);
    auto& image = AddUI<UIImage>(object, c.anchor, {0, 0}, {c.size, c.size});
    image.sprite = c.sprite;
    image.color = {1, 1, 1, 0.85f};
    // The method pointer is copied into the callback because the table is a local that ends with
    // this function.
    MakeButton(object, c.hotkey, [target, operation = c.operation] {
      if (auto* game = target.Get()) (game->*operation)();
    });
  }
}

}  // namespace

// The order matters: the camera step creates the controller, and the cube step fills FormMaterials
// and ColorState, which the lanes and the colour buttons read.
void BuildGameScene(Runtime& runtime) {
  GameContent::Register(runtime.assets());
  runtime.CreateObject("AnalyticsSettings").AddComponent<AnalyticsSettings>();
  GameController& controller = BuildCamera(runtime);
  BuildCube(runtime, controller);
  BuildLanes(runtime, controller);
  BuildSceneEffects(runtime, controller);
  BuildTexts(runtime, controller);
  BuildProgressPanel(runtime, controller);
  BuildLives(runtime, controller);
  BuildColorButtons(runtime, controller);
  BuildControls(runtime, controller);
}

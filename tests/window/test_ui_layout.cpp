/*
 * Checks where UI elements land on screen, which button a point or key finds, how world points
 * project, and what window events do to a running frame. The UILayout fixture builds elements in a
 * Runtime and its buttons append their names to clicked_. Layout and lookup tests call the
 * engine's functions directly and step no frame. WindowInput derives from that fixture, adds a
 * fixed scene, and sends SDL events through ApplyWindowEvent followed by one Step, after which the
 * tests read the runtime's input and clicked_.
 */
#include "engine/UILayout.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Rendering.h"
#include "engine/Runtime.h"
#include "engine/window/CameraMath.h"
#include "engine/window/WindowInput.h"
#include "support/LogCapture.h"

using engine::Object;
using engine::UIButton;
using engine::UIImage;
using engine::UIRect;

namespace {

class UILayout : public ::testing::Test {
 protected:
  // A null parent makes a root element, whose anchor is a fraction of the screen. Offset and size
  // are in units of a 720-high screen, with y growing downwards.
  UIImage& Image(const std::string& name, Object* parent, glm::vec2 anchor, glm::vec2 offset, glm::vec2 size) {
    Object& object = runtime_.CreateObject(name, parent);
    auto& image = object.AddComponent<UIImage>();
    image.anchor = anchor;
    image.offset = offset;
    image.size = size;
    return image;
  }
  UIButton& Button(UIImage& image, std::string hotkey = {}) {
    auto& button = image.gameObject().AddComponent<UIButton>();
    button.hotkey = std::move(hotkey);
    // The name is copied when the button is made. The trailing semicolon makes repeated presses
    // show: two on Red would give "Red;Red;".
    button.onClick = [this, name = image.gameObject().name()] { clicked_ += name + ";"; };
    return button;
  }
  static void ExpectRect(const UIRect& rect, glm::vec2 center, glm::vec2 size) {
    // A tolerance is needed because anchors such as 0.07 and 0.93 have no exact float value.
    EXPECT_NEAR(rect.center.x, center.x, 1e-3f);
    EXPECT_NEAR(rect.center.y, center.y, 1e-3f);
    EXPECT_NEAR(rect.size.x, size.x, 1e-3f);
    EXPECT_NEAR(rect.size.y, size.y, 1e-3f);
  }

  engine::Runtime runtime_;
  // Names of the pressed buttons in order, each followed by a semicolon. It builds up over a test,
  // so cases clear it before they press.
  std::string clicked_;
};

// 720 is the height at which the scale is 1. At 1080 every size and offset is multiplied by 1.5.
const glm::vec2 k720{1280, 720};
const glm::vec2 k1080{1920, 1080};

// The panel's centre is 0.5 * 1280 = 640 and 0.07 * 720 = 50.4. At 1080p the width 460 becomes 460
// * 1.5 = 690.
TEST_F(UILayout, RootElementsSitAtTheirAnchorAndScaleWithTheScreenHeight) {
  auto& panel = Image("Panel", nullptr, {0.5f, 0.07f}, {0, 0}, {460, 56});
  ExpectRect(LayoutElement(panel, k720), {640, 50.4f}, {460, 56});
  ExpectRect(LayoutElement(panel, k1080), {960, 75.6f}, {690, 84});
  // A wider window keeps the sizes (they follow the height) and the anchors.
  auto& corner = Image("Corner", nullptr, {0.93f, 0.86f}, {10, -20}, {120, 120});
  // Height 720 keeps the scale at 1, so the offset (10, -20) is added unscaled, giving (2390.8,
  // 599.2).
  ExpectRect(LayoutElement(corner, {2560, 720}), {0.93f * 2560 + 10, 0.86f * 720 - 20}, {120, 120});
}

TEST_F(UILayout, ChildrenArePlacedFromTheParentCentreAndScaleWithAncestors) {
  auto& panel = Image("Panel", nullptr, {0.5f, 0.9f}, {0, 0}, {420, 100});
  auto& button = Image("Button", &panel.gameObject(), {0.5f, 0.5f}, {-150, 0}, {80, 80});
  auto& grandchild = Image("Mark", &button.gameObject(), {0.5f, 0.5f}, {0, 10}, {20, 20});
  // The panel's centre is (640, 648). The button's offset moves x to 490, and the mark's offset
  // then moves y to 658.
  ExpectRect(LayoutElement(button, k720), {640 - 150, 648}, {80, 80});
  ExpectRect(LayoutElement(grandchild, k720), {490, 658}, {20, 20});

  panel.transform().localScale = {0.5f, 0.5f, 1};
  // Halving a parent scales its children's offsets as well as their sizes: the button sits 75 left
  // of the centre instead of 150, and the mark 5 below the button instead of 10.
  ExpectRect(LayoutElement(panel, k720), {640, 648}, {210, 50});
  ExpectRect(LayoutElement(button, k720), {640 - 75, 648}, {40, 40});
  ExpectRect(LayoutElement(grandchild, k720), {565, 653}, {10, 10});

  // The banner grows from nothing.
  panel.transform().localScale = glm::vec3(0.0f);
  // At scale zero the child's offset vanishes too, so it collapses onto the panel's centre with no
  // size.
  ExpectRect(LayoutElement(button, k720), {640, 648}, {0, 0});
}

TEST_F(UILayout, RowLayoutSpreadsActiveChildrenAroundTheCentre) {
  auto& row = Image("Lives", nullptr, {0.88f, 0.07f}, {0, 0}, {190, 56});
  row.gameObject().AddComponent<engine::UIRowLayout>().spacing = 56;
  // The row's centre in pixels. Three icons spaced 56 apart lie at -56, 0 and +56 from it.
  const float cx = 0.88f * 1280;
  UIImage* icons[3];
  for (int i = 0; i < 3; ++i) icons[i] = &Image("Life", &row.gameObject(), {0.5f, 0.5f}, {0, 0}, {44, 44});
  // A child of an icon, not of the row, so it has to follow the place the row gave its parent.
  auto& filled = Image("Filled", &icons[2]->gameObject(), {0.5f, 0.5f}, {0, 0}, {44, 44});
  EXPECT_NEAR(LayoutElement(*icons[0], k720).center.x, cx - 56, 1e-3f);
  EXPECT_NEAR(LayoutElement(*icons[1], k720).center.x, cx, 1e-3f);
  EXPECT_NEAR(LayoutElement(*icons[2], k720).center.x, cx + 56, 1e-3f);
  EXPECT_NEAR(LayoutElement(filled, k720).center.x, cx + 56, 1e-3f);

  // An inactive child gives up its slot. The two left are still 56 apart, now at -28 and +28 from
  // the centre.
  icons[1]->gameObject().SetActive(false);
  EXPECT_NEAR(LayoutElement(*icons[0], k720).center.x, cx - 28, 1e-3f);
  EXPECT_NEAR(LayoutElement(*icons[2], k720).center.x, cx + 28, 1e-3f);
}

TEST_F(UILayout, PressLandsOnTheTopmostLiveButtonUnderIt) {
  // The panel carries no button, so a point on its bare background, such as (700, 648) or (449,
  // 648), must find nothing.
  auto& panel = Image("Panel", nullptr, {0.5f, 0.9f}, {0, 0}, {420, 100});
  auto& red = Image("Red", &panel.gameObject(), {0.5f, 0.5f}, {-150, 0}, {80, 80});
  auto& blue = Image("Blue", &panel.gameObject(), {0.5f, 0.5f}, {-50, 0}, {80, 80});
  Button(red, "1");
  auto& blueButton = Button(blue, "2");
  // Created last and as a root, it spans x 580..600 and y 638..658, inside Blue's 550..630 by
  // 608..688. Blue is therefore still hit at (560, 620).
  auto& over = Image("Over", nullptr, {0.5f, 0.9f}, {-50, 0}, {20, 20});
  Button(over);

  struct Case {
    glm::vec2 point;
    const char* expect;  // nullptr: no button
  };
  // Red spans x 450..530, y 608..688 at 720p; Over covers blue's centre.
  const Case cases[] = {
      {{490, 648}, "Red"}, {{451, 609}, "Red"},  {{449, 648}, nullptr}, {{560, 620}, "Blue"},
      {{590, 648}, "Over"}, {{640, 500}, nullptr}, {{700, 648}, nullptr},
  };
  for (const auto& c : cases) {
    UIButton* hit = FindButtonAt(runtime_, c.point, k720);
    if (!c.expect) {
      EXPECT_EQ(hit, nullptr) << c.point.x << "," << c.point.y;
    } else {
      ASSERT_NE(hit, nullptr) << c.point.x << "," << c.point.y;
      EXPECT_EQ(hit->gameObject().name(), c.expect);
    }
  }
  // The same control at 1080p is under the scaled point.
  ASSERT_NE(FindButtonAt(runtime_, glm::vec2(490, 648) * 1.5f, k1080), nullptr);
  EXPECT_EQ(FindButtonAt(runtime_, glm::vec2(490, 648) * 1.5f, k1080)->gameObject().name(), "Red");

  // Hidden, disabled or shrunk to nothing: not pressed.
  over.gameObject().SetActive(false);
  // With Over inactive the same point falls through to Blue beneath it. Disabling Blue then leaves
  // nothing there, although its image is still shown.
  EXPECT_EQ(FindButtonAt(runtime_, {590, 648}, k720), &blueButton);
  blueButton.SetEnabled(false);
  EXPECT_EQ(FindButtonAt(runtime_, {590, 648}, k720), nullptr);
  panel.transform().localScale = glm::vec3(0.0f);
  EXPECT_EQ(FindButtonAt(runtime_, {490, 648}, k720), nullptr);
}

TEST_F(UILayout, HotkeysFindOnlyLiveButtons) {
  auto& panel = Image("Panel", nullptr, {0.5f, 0.9f}, {0, 0}, {420, 100});
  auto& red = Image("Red", &panel.gameObject(), {0.5f, 0.5f}, {-150, 0}, {80, 80});
  auto& blue = Image("Blue", &panel.gameObject(), {0.5f, 0.5f}, {-50, 0}, {80, 80});
  Button(red, "1");
  Button(blue, "2");
  // The lookup returns a list, so the size is asserted before its first element is used.
  ASSERT_EQ(FindButtonsForKey(runtime_, "1").size(), 1u);
  EXPECT_EQ(&FindButtonsForKey(runtime_, "1")[0]->gameObject(), &red.gameObject());
  EXPECT_TRUE(FindButtonsForKey(runtime_, "3").empty());
  EXPECT_TRUE(FindButtonsForKey(runtime_, "").empty());
  blue.gameObject().SetActive(false);
  EXPECT_TRUE(FindButtonsForKey(runtime_, "2").empty());
}

// The camera starts at z = -10 looking along +z, so the origin lies 10 units ahead of it.
TEST(CameraMath, ProjectsTheLeftHandedWorldOntoTheScreen) {
  engine::Runtime runtime;
  Object& camera = runtime.CreateObject("Camera");
  camera.transform().localPosition = {0, 0, -10};
  const glm::vec2 screen{1280, 720};
  // Takes the camera by reference and rebuilds the matrix on each call, so moves and turns made
  // further down take effect.
  auto project = [&](glm::vec3 p) {
    return engine::ProjectToScreen(engine::CameraViewProjection(camera.transform(), 40.0f, screen), p, screen);
  };
  // Straight ahead is the centre; +x is right and +y is up on screen.
  const glm::vec3 centre = project({0, 0, 0});
  EXPECT_NEAR(centre.x, 640, 1e-2f);
  EXPECT_NEAR(centre.y, 360, 1e-2f);
  // The third component is the depth along the view direction: positive ahead, negative behind.
  EXPECT_NEAR(centre.z, 10, 1e-3f);
  EXPECT_GT(project({1, 0, 0}).x, 640);
  EXPECT_LT(project({0, 1, 0}).y, 360);
  EXPECT_LT(project({0, 0, -20}).z, 0);  // behind the camera
  // Turned 90 degrees to the right (yaw), the camera looks along +x.
  camera.transform().localPosition = {-10, 0, 0};
  camera.transform().SetLocalEulerAngles({0, 90, 0});
  EXPECT_NEAR(project({0, 0, 0}).x, 640, 1e-2f);
  EXPECT_LT(project({0, 0, 1}).x, 640);  // +z is now on the left
  // Pitched down, a point below the camera's height comes to the centre.
  camera.transform().localPosition = {0, 10, -10};
  camera.transform().SetLocalEulerAngles({45, 0, 0});
  // The origin is 10 below and 10 ahead of the camera, which is exactly 45 degrees down.
  EXPECT_NEAR(project({0, 0, 0}).y, 360, 1e-2f);
}

}  // namespace

namespace {

// Window events on a small scene: a colour button with hotkey "1" and a
// restart button with hotkey "R".
class WindowInput : public UILayout {
 protected:
  // Red is centred on (490, 648), as in the layout tests, and Restart on (51.2, 50.4), so the two
  // don't overlap.
  WindowInput() {
    auto& panel = Image("Panel", nullptr, {0.5f, 0.9f}, {0, 0}, {420, 100});
    Button(Image("Red", &panel.gameObject(), {0.5f, 0.5f}, {-150, 0}, {80, 80}), "1");
    Button(Image("Restart", nullptr, {0.04f, 0.07f}, {0, 0}, {60, 60}), "R");
  }
  // Applies the event, then runs a frame: its input phase reads the event
  // and presses the buttons (headless, on a 1280x720 screen).
  bool Apply(const SDL_Event& event, engine::WindowInputContext context = {}) {
    // The frame is stepped even when the event asks to quit. Input read afterwards is that of this
    // one frame.
    const bool quit = engine::ApplyWindowEvent(runtime_, event, context);
    runtime_.Step();
    return quit;
  }
  // SDL marks mouse events it makes from touches with SDL_TOUCH_MOUSEID in which.
  static SDL_Event Mouse(float x, float y, Uint8 button = SDL_BUTTON_LEFT, Uint32 which = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.x = static_cast<Sint32>(x);
    e.button.y = static_cast<Sint32>(y);
    e.button.button = button;
    e.button.which = which;
    return e;
  }
  // SDL gives finger positions as fractions of the window, 0 to 1, not in pixels.
  static SDL_Event Finger(float x, float y) {
    SDL_Event e{};
    e.type = SDL_FINGERDOWN;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
  }
  // Sets the scancode and leaves the keycode zero, so keys are recognised by their place on the
  // keyboard.
  static SDL_Event KeyDown(SDL_Scancode code, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = code;
    e.key.repeat = repeat ? 1 : 0;
    return e;
  }
};

TEST_F(WindowInput, PressesStartTheGameAndHitTheButtonUnderThem) {
  struct Case {
    const char* name;
    SDL_Event event;
    bool pressed;
    const char* clicked;
  };
  // A left press on empty space still counts as a pointer press but clicks nothing. The mouse copy
  // of a touch must be dropped, or one tap would press twice.
  const Case cases[] = {
      {"left button on red", Mouse(490, 648), true, "Red;"},
      {"left button on nothing", Mouse(640, 300), true, ""},
      {"right button", Mouse(490, 648, SDL_BUTTON_RIGHT), false, ""},
      {"mouse copy of a touch", Mouse(490, 648, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID), false, ""},
      {"finger on red", Finger(490.0f / 1280, 648.0f / 720), true, "Red;"},
  };
  for (const auto& c : cases) {
    clicked_.clear();
    EXPECT_FALSE(Apply(c.event)) << c.name;
    EXPECT_EQ(runtime_.input().PointerPressed(), c.pressed) << c.name;
    EXPECT_EQ(clicked_, c.clicked) << c.name;
  }
  // The press position is in reference points.
  Apply(Mouse(960, 540), {{1920, 1080}, false, false});
  // A 1080p window is 1.5 times the reference: 960 / 1.5 = 640 and 540 / 1.5 = 360.
  EXPECT_FLOAT_EQ(runtime_.input().PointerPosition().x, 640.0f);
  EXPECT_FLOAT_EQ(runtime_.input().PointerPosition().y, 360.0f);
  // Over the console the pointer belongs to it.
  clicked_.clear();
  Apply(Mouse(490, 648), {{1280, 720}, true, false});
  EXPECT_FALSE(runtime_.input().PointerPressed());
  EXPECT_EQ(clicked_, "");
}

TEST_F(WindowInput, KeysReachTheInputAndTheirButtons) {
  struct Case {
    SDL_Scancode code;
    const char* key;
    const char* clicked;
  };
  // The digit row's 1 and the keypad's 1 share a name and so press the same button. Keys that no
  // button uses must still reach the input.
  const Case cases[] = {
      {SDL_SCANCODE_LEFT, "Left", ""}, {SDL_SCANCODE_RIGHT, "Right", ""}, {SDL_SCANCODE_1, "1", "Red;"},
      {SDL_SCANCODE_KP_1, "1", "Red;"}, {SDL_SCANCODE_4, "4", ""},        {SDL_SCANCODE_R, "R", "Restart;"},
      {SDL_SCANCODE_GRAVE, "BackQuote", ""}, {SDL_SCANCODE_F2, "F2", ""},         {SDL_SCANCODE_F12, "F12", ""},
  };
  for (const auto& c : cases) {
    clicked_.clear();
    EXPECT_FALSE(Apply(KeyDown(c.code)));
    EXPECT_EQ(runtime_.input().KeysPressed(), std::vector<std::string>{c.key}) << c.key;
    EXPECT_EQ(clicked_, c.clicked) << c.key;
  }
  // A held key repeats nothing; a key without a name is dropped.
  clicked_.clear();
  Apply(KeyDown(SDL_SCANCODE_R, true));
  Apply(KeyDown(SDL_SCANCODE_CAPSLOCK));
  // This list covers the last frame, that of Caps Lock. That the repeated R pressed nothing shows
  // in clicked_, which spans both frames.
  EXPECT_TRUE(runtime_.input().KeysPressed().empty());
  EXPECT_EQ(clicked_, "");
}

// While an overlay's field takes text the typed keys are its own; function
// keys, which type nothing, still reach the game and the SDK's overlays.
TEST_F(WindowInput, WhileAFieldTakesTextOnlyFunctionKeysReachTheInput) {
  // The last flag says that a field is taking text.
  const engine::WindowInputContext typing{{1280, 720}, false, true};
  clicked_.clear();
  Apply(KeyDown(SDL_SCANCODE_1), typing);
  Apply(KeyDown(SDL_SCANCODE_R), typing);
  EXPECT_TRUE(runtime_.input().KeysPressed().empty());
  EXPECT_EQ(clicked_, "");
  Apply(KeyDown(SDL_SCANCODE_F2), typing);
  EXPECT_EQ(runtime_.input().KeysPressed(), std::vector<std::string>{"F2"});
}

// A press handler that throws is logged with the button's name; the events
// after it are still applied.
TEST_F(WindowInput, AThrowingPressHandlerIsLoggedAndInputGoesOn) {
  auto* red = runtime_.FindActiveObject("Red")->GetComponent<engine::UIButton>();
  // Replaces the recording handler, so Red no longer writes to clicked_.
  red->onClick = [] { throw std::runtime_error("handler broke"); };
  LogCapture exceptions(engine::LogType::Exception);
  EXPECT_FALSE(Apply(Mouse(490, 648)));
  EXPECT_FALSE(Apply(KeyDown(SDL_SCANCODE_1)));
  // One exception from the mouse press and one from hotkey "1", which reaches the same handler.
  EXPECT_EQ(exceptions.Count(), 2u);
  EXPECT_TRUE(exceptions.Has(engine::LogType::Exception, "Press on 'Red' threw: handler broke"));
  clicked_.clear();
  Apply(KeyDown(SDL_SCANCODE_R));
  EXPECT_EQ(clicked_, "Restart;");
}

TEST_F(WindowInput, EscapeAndClosingTheWindowQuit) {
  EXPECT_TRUE(Apply(KeyDown(SDL_SCANCODE_ESCAPE)));
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  EXPECT_TRUE(Apply(quit));
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  EXPECT_TRUE(Apply(close));
  // Closing and resizing share the type SDL_WINDOWEVENT, so the quit decision has to look at the
  // inner event code.
  close.window.event = SDL_WINDOWEVENT_RESIZED;
  EXPECT_FALSE(Apply(close));
}

}  // namespace

#pragma once
// What a backend draws: materials and mesh renderers, particle effects, the
// camera, and UI elements (images, texts, buttons) laid out on the screen.
//
// Index: materials and mesh renderers (Material, MeshRenderer); particles
// (ParticleEffect); the camera (Camera); UI elements (UIElement, UIImage,
// UIText, UIButton, UIRowLayout).
#include <functional>
#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Math.h"

namespace engine {

struct Material {
  std::string name;
  Color color;
  // A registered mesh drawn with this material in place of its renderer's
  // (a material that carries its shape); empty draws the renderer's mesh.
  std::string mesh;
};

class MeshRenderer : public Clonable<MeshRenderer> {
 public:
  // "cube" and "plane" are built in; other names are looked up in the
  // runtime's assets.
  std::string mesh = "cube";
  // The material as set in the scene, or this renderer's own copy once made.
  std::shared_ptr<Material> sharedMaterial;

  void SetMaterial(std::shared_ptr<Material> material) { sharedMaterial = std::move(material); }
  // This renderer's own copy of its material, made on first use (and again
  // after sharedMaterial has been replaced).
  Material& material();

 private:
  // Which material is this renderer's own copy; a clone shares the material
  // and makes its own copy on first use.
  struct OwnCopy {
    std::weak_ptr<const Material> material;
    OwnCopy() = default;
    OwnCopy(const OwnCopy&) {}
    OwnCopy& operator=(const OwnCopy&) { return *this; }
  };
  OwnCopy ownCopy_;
};

class ParticleEffect : public Clonable<ParticleEffect> {
 public:
  Color color{1, 1, 1, 1};
  int particles = 24;
  float duration = 1.0f;
  float speed = 2.0f;
  void Play();
  int playCount() const { return playCount_; }
  // Game time of the last Play, or a negative value.
  double lastPlayTime() const { return lastPlay_; }

 private:
  int playCount_ = 0;
  double lastPlay_ = -1;
};

class Camera : public Clonable<Camera> {
 public:
  float fieldOfView = 40.0f;
  // A vertical gradient behind the scene, top to bottom.
  Color background{0.3f, 0.3f, 0.3f, 1};
  Color backgroundBottom{0.3f, 0.3f, 0.3f, 1};
};

// Layout of a UI element: an anchor on the screen (0..1, top-left origin) or,
// under a parent UI element, an offset from the parent's centre; offsets and
// sizes are in reference points (the screen is 720 points high). The object's
// scale multiplies its size, and a parent's scale its children's.
class UIElement : public Component {
 public:
  glm::vec2 anchor{0.5f, 0.5f};
  glm::vec2 offset{0.0f};
  glm::vec2 size{100.0f, 40.0f};
  Color color{1, 1, 1, 1};
};

class UIImage : public Clonable<UIImage, UIElement> {
 public:
  enum class Shape { Rectangle, RoundedRectangle, Circle };
  Shape shape = Shape::RoundedRectangle;
  // A sprite from the runtime's assets drawn in place of the shape, when named.
  std::string sprite;
  // Share of the image drawn, left to right, when filled is set.
  float fillAmount = 1.0f;
  bool filled = false;
};

class UIText : public Clonable<UIText, UIElement> {
 public:
  std::string text;
  float fontSize = 32.0f;
};

// A control: a press on it calls onClick; hotkey names a key that does the same.
class UIButton : public Clonable<UIButton> {
 public:
  std::function<void()> onClick;
  std::string hotkey;
};

// Lays the object's children out in a row around its centre, `spacing` points apart.
class UIRowLayout : public Clonable<UIRowLayout> {
 public:
  float spacing = 48.0f;
};

}  // namespace engine

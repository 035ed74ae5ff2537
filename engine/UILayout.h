#pragma once
// Where UI elements sit on the screen. Drawing and pointer hit-testing both
// use this, so a control is pressed exactly where it is drawn.
//
// The screen is 720 reference points high and 720 * aspect points wide; a
// point is screen.y / 720 pixels. Coordinates have a top-left origin.
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace engine {

class Runtime;
class UIButton;
class UIElement;

constexpr float kUIReferenceHeight = 720.0f;

struct UIRect {
  glm::vec2 center{0.0f};
  glm::vec2 size{0.0f};
  // Product of the object's and its ancestors' scales.
  glm::vec2 scale{1.0f};

  glm::vec2 min() const { return center - size * 0.5f; }
  glm::vec2 max() const { return center + size * 0.5f; }
  bool Contains(glm::vec2 point) const;
};

// Pixels per reference point for a screen of the given size in pixels.
float UIPixelsPerPoint(glm::vec2 screen);
glm::vec2 UIPixelsToPoints(glm::vec2 pixels, glm::vec2 screen);

// The element's rectangle on a screen of `screen` pixels. An element under a
// parent that has a UI element is placed at the parent's centre plus its
// offset times the parent's scale; a parent with a row layout also spreads
// its active UI children in a row around its centre.
UIRect LayoutElement(const UIElement& element, glm::vec2 screen);

// The button that a press at `point` (pixels) lands on: the last one drawn
// whose element contains the point; nullptr when none does. Only enabled
// buttons on active objects that carry an active UI element count.
UIButton* FindButtonAt(const Runtime& runtime, glm::vec2 point, glm::vec2 screen);

// The active buttons whose hotkey is `key`, in creation order.
std::vector<UIButton*> FindButtonsForKey(const Runtime& runtime, const std::string& key);

}  // namespace engine

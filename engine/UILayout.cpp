/*
 * Turns an element's anchor, offset and size into a pixel rectangle by walking up its transform
 * ancestors, and searches the runtime's button objects by point or by hotkey. LayoutElement
 * recurses through the ancestors that carry a UI element until it reaches one without such an
 * ancestor, which its anchor places. Rectangles are not cached, so a moved or rescaled parent
 * shows in the next call.
 */
#include "engine/UILayout.h"

#include "engine/Rendering.h"
#include "engine/Runtime.h"

namespace engine {
namespace {

glm::vec2 ScaleOf(const Object& object) {
  glm::vec2 scale{1.0f};
  for (const Object* o = &object; o; o = o->transform().parent()) {
    scale *= glm::vec2(o->transform().localScale);
  }
  return scale;
}

// The nearest ancestor that carries a UI element.
const UIElement* ParentElement(const Object& object) {
  for (const Object* o = object.transform().parent(); o; o = o->transform().parent()) {
    if (const auto* element = o->GetComponent<UIElement>()) return element;
  }
  return nullptr;
}

// Offset along the row for `object` when its parent lays its children out in a row.
glm::vec2 RowOffset(const Object& object) {
  const Object* parent = object.transform().parent();
  if (!parent) return glm::vec2(0.0f);
  const auto* row = parent->GetComponent<UIRowLayout>();
  if (!row) return glm::vec2(0.0f);
  // Stays -1 when the object itself is inactive or has no element. Skipped siblings take no slot,
  // so they leave no gap in the row.
  int index = -1;
  int count = 0;
  for (const Object* child : parent->transform().children()) {
    if (!child->activeSelf() || !child->GetComponent<UIElement>()) continue;
    if (child == &object) index = count;
    ++count;
  }
  if (index < 0) return glm::vec2(0.0f);
  // Centres the row: three children with a spacing of 100 get -100, 0 and 100, and a lone child
  // gets 0.
  return {(static_cast<float>(index) - static_cast<float>(count - 1) * 0.5f) * row->spacing, 0.0f};
}

bool ButtonIsLive(const UIButton& button) {
  return button.isActiveAndEnabled() && !button.IsDestroyed();
}

}  // namespace

bool UIRect::Contains(glm::vec2 point) const {
  const glm::vec2 lo = min();
  const glm::vec2 hi = max();
  return point.x >= lo.x && point.x <= hi.x && point.y >= lo.y && point.y <= hi.y;
}

// A height of zero or less gives 1, which keeps UIPixelsToPoints from dividing by zero.
float UIPixelsPerPoint(glm::vec2 screen) { return screen.y > 0 ? screen.y / kUIReferenceHeight : 1.0f; }

glm::vec2 UIPixelsToPoints(glm::vec2 pixels, glm::vec2 screen) { return pixels / UIPixelsPerPoint(screen); }

UIRect LayoutElement(const UIElement& element, glm::vec2 screen) {
  const float ppp = UIPixelsPerPoint(screen);
  const Object& object = element.gameObject();
  UIRect rect;
  rect.scale = ScaleOf(object);
  // A mirrored object has a negative scale; without abs its min would lie past its max and
  // Contains would match no point.
  rect.size = element.size * glm::abs(rect.scale) * ppp;
  const Object* parentObject = object.transform().parent();
  const glm::vec2 parentScale = parentObject ? ScaleOf(*parentObject) : glm::vec2(1.0f);
  const glm::vec2 offset = element.offset + RowOffset(object);
  if (const UIElement* parent = ParentElement(object)) {
    rect.center = LayoutElement(*parent, screen).center + offset * parentScale * ppp;
  } else {
    // An anchor of 0.5, 0.5 on a 2560 x 1440 screen starts at 1280, 720; an offset of 10 points
    // then adds 20 pixels at a parent scale of 1.
    rect.center = element.anchor * screen + offset * parentScale * ppp;
  }
  return rect;
}

UIButton* FindButtonAt(const Runtime& runtime, glm::vec2 point, glm::vec2 screen) {
  UIButton* hit = nullptr;
  for (Object* object : runtime.ButtonObjects()) {
    if (object->IsDestroyed() || !object->activeInHierarchy()) continue;
    auto* button = object->GetComponent<UIButton>();
    if (!button || !ButtonIsLive(*button)) continue;
    const auto* element = object->GetComponent<UIElement>();
    if (!element || !element->enabled()) continue;
    // The search goes on after a match, so of overlapping buttons the later one in ButtonObjects
    // wins.
    if (LayoutElement(*element, screen).Contains(point)) hit = button;
  }
  return hit;
}

std::vector<UIButton*> FindButtonsForKey(const Runtime& runtime, const std::string& key) {
  std::vector<UIButton*> found;
  if (key.empty()) return found;
  for (Object* object : runtime.ButtonObjects()) {
    if (object->IsDestroyed() || !object->activeInHierarchy()) continue;
    for (const auto& component : object->components()) {
      auto* button = dynamic_cast<UIButton*>(component.get());
      if (button && ButtonIsLive(*button) && button->hotkey == key) found.push_back(button);
    }
  }
  return found;
}

}  // namespace engine

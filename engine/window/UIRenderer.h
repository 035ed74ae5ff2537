#pragma once
// Draws the scene's UI images and texts into an ImGui draw list, in creation
// order, at the places UILayout gives them.
#include <string>
#include <vector>

#include <glm/glm.hpp>

struct ImDrawList;

namespace engine {

class Assets;
class Runtime;
struct Sprite;
class UIImage;
class UIText;
struct UIFonts;
struct UIRect;

class UIRenderer {
 public:
  explicit UIRenderer(const UIFonts& fonts) : fonts_(fonts) {}
  // `screen` is the size of the draw list's coordinate space.
  void Draw(const Runtime& runtime, ImDrawList& list, glm::vec2 screen) const;
  int itemsDrawn() const { return items_; }

 private:
  void DrawImage(const UIImage& image, const UIRect& rect, const Assets& assets, ImDrawList& list) const;
  void DrawSprite(const Sprite& sprite, const UIImage& image, const UIRect& rect, ImDrawList& list) const;
  void DrawText(const UIText& text, const UIRect& rect, ImDrawList& list, float pixelsPerPoint) const;

  const UIFonts& fonts_;
  mutable int items_ = 0;
  mutable std::vector<std::string> unknownSprites_;
};

}  // namespace engine

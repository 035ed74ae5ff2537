/*
 * Turns the active UI elements of a runtime into ImGui draw commands. Draw walks the objects, lays
 * out each element against the screen size and passes the resulting rectangle to the image or the
 * text path; an image that names a sprite goes on to DrawSprite, which paints the sprite's layers
 * in order. Later commands cover earlier ones, so the order of objects and components is the
 * stacking order. The item counter and the list of unknown sprite names are mutable, since drawing
 * is const.
 */
#include "engine/window/UIRenderer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "engine/Assets.h"
#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/Runtime.h"
#include "engine/window/UIFonts.h"
#include "engine/UILayout.h"

namespace engine {
namespace {

// The extra alpha multiplies the color's own, so a 0.35 shadow under text of alpha 0.5 comes out
// at 0.175.
ImU32 ToImColor(const Color& c, float alpha = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, std::clamp(c.a * alpha, 0.0f, 1.0f)));
}

ImVec2 V(glm::vec2 p) { return {p.x, p.y}; }

}  // namespace

void UIRenderer::Draw(const Runtime& runtime, ImDrawList& list, glm::vec2 screen) const {
  // Restarted on each call, so itemsDrawn() speaks of the latest Draw only.
  items_ = 0;
  const float ppp = UIPixelsPerPoint(screen);
  for (Object* object : runtime.Objects()) {
    if (object->IsDestroyed() || !object->activeInHierarchy()) continue;
    for (const auto& component : object->components()) {
      const auto* element = dynamic_cast<const UIElement*>(component.get());
      if (!element || !element->isActiveAndEnabled()) continue;
      const UIRect rect = LayoutElement(*element, screen);
      if (const auto* image = dynamic_cast<const UIImage*>(element)) {
        DrawImage(*image, rect, runtime.assets(), list);
      } else if (const auto* text = dynamic_cast<const UIText*>(element)) {
        DrawText(*text, rect, list, ppp);
      }
    }
  }
}

void UIRenderer::DrawImage(const UIImage& image, const UIRect& rect, const Assets& assets, ImDrawList& list) const {
  const glm::vec2 size = rect.size;
  // Half a pixel or less in either direction counts as nothing to draw, which also covers zero and
  // negative sizes.
  if (size.x <= 0.5f || size.y <= 0.5f || image.color.a <= 0.0f) return;
  const Sprite* sprite = nullptr;
  if (!image.sprite.empty()) {
    sprite = assets.TryGetSprite(image.sprite);
    if (!sprite) {
      // Each unknown name is remembered so that it is logged once and not on every frame.
      if (std::find(unknownSprites_.begin(), unknownSprites_.end(), image.sprite) == unknownSprites_.end()) {
        unknownSprites_.push_back(image.sprite);
        Log::Warning("Renderer: no sprite named '" + image.sprite + "'; images with it are not drawn");
      }
      return;
    }
  }
  ++items_;
  const ImU32 color = ToImColor(image.color);
  const glm::vec2 lo = rect.min();
  const glm::vec2 hi = rect.max();
  const float fill = image.filled ? std::clamp(image.fillAmount, 0.0f, 1.0f) : 1.0f;
  if (fill <= 0.0f) return;
  const float radius = std::min(size.x, size.y) * 0.5f;
  const bool clip = fill < 1.0f;
  // The clip shows the left part of a partly filled image: 200 pixels at 0.25 leaves 50. It is
  // intersected with the clip already in force, and each push needs its pop on both ways out
  // below.
  if (clip) list.PushClipRect(V(lo), ImVec2(lo.x + size.x * fill, hi.y), true);
  if (sprite) {
    DrawSprite(*sprite, image, rect, list);
    if (clip) list.PopClipRect();
    return;
  }
  switch (image.shape) {
    case UIImage::Shape::Rectangle:
      list.AddRectFilled(V(lo), V(hi), color);
      break;
    case UIImage::Shape::RoundedRectangle: {
      // A filled bar keeps its rounded end: the rounding shrinks with it.
      const float width = size.x * fill;
      // A full 200x40 bar has a radius of 20 and a rounding of 14; at a fill of 0.1 it is 20 wide
      // and the rounding drops to 10, so the two ends never overlap.
      const float rounding = std::min({radius * 0.7f, width * 0.5f});
      list.AddRectFilled(V(lo), ImVec2(lo.x + width, hi.y), color, rounding);
      break;
    }
    case UIImage::Shape::Circle:
      list.AddCircleFilled(V(rect.center), radius, color, 0);
      break;
  }
  if (clip) list.PopClipRect();
}

void UIRenderer::DrawSprite(const Sprite& sprite, const UIImage& image, const UIRect& rect, ImDrawList& list) const {
  // Layer sizes scale with the shorter side, which keeps discs round in a stretched rectangle:
  // 0.25 in 100x40 is 10 pixels.
  const float unit = std::min(rect.size.x, rect.size.y);
  // Sprite points are offsets from the center in fractions of the rectangle: x = 0.5 in one 200
  // wide and centered at 300 lands on 400.
  const auto at = [&rect](glm::vec2 p) { return V(rect.center + p * rect.size); };
  std::vector<ImVec2> points;
  for (const SpriteLayer& layer : sprite.layers) {
    // A layer with its own color ignores the image's tint but still takes its alpha, so fading the
    // image fades all layers together.
    const ImU32 color = layer.color ? ToImColor(*layer.color, image.color.a) : ToImColor(image.color);
    points.clear();
    for (const glm::vec2& p : layer.points) points.push_back(at(p));
    switch (layer.kind) {
      case SpriteLayer::Kind::Polygon: {
        if (points.size() < 3) break;
        // ImGui's anti-aliased fill wants clockwise points on screen (y down).
        float twiceArea = 0;
        for (size_t i = 0; i < points.size(); ++i) {
          const ImVec2 p = points[i];
          const ImVec2 q = points[(i + 1) % points.size()];
          // Shoelace sum: (0,0), (10,0), (10,10) gives +100, which is clockwise with y down; a
          // negative sum means the points must be reversed.
          twiceArea += p.x * q.y - q.x * p.y;
        }
        if (twiceArea < 0) std::reverse(points.begin(), points.end());
        list.AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), color);
        break;
      }
      case SpriteLayer::Kind::Disc:
        if (!points.empty()) list.AddCircleFilled(points[0], layer.size * unit, color, 0);
        break;
      case SpriteLayer::Kind::Box:
        if (points.size() >= 2) {
          // The two points may be any opposite corners, so they are sorted into top left and
          // bottom right first.
          const ImVec2 lo(std::min(points[0].x, points[1].x), std::min(points[0].y, points[1].y));
          const ImVec2 hi(std::max(points[0].x, points[1].x), std::max(points[0].y, points[1].y));
          list.AddRectFilled(lo, hi, color, layer.size * unit);
        }
        break;
      case SpriteLayer::Kind::Stroke:
        if (points.size() < 2) break;
        for (const ImVec2& p : points) list.PathLineTo(p);
        // Flags of 0 leave the line open, and the call empties the list's path, so the next stroke
        // starts afresh.
        list.PathStroke(color, 0, layer.size * unit);
        break;
    }
  }
}

void UIRenderer::DrawText(const UIText& text, const UIRect& rect, ImDrawList& list, float pixelsPerPoint) const {
  if (text.text.empty() || text.color.a <= 0.0f) return;
  // The absolute value keeps vertically mirrored text at a positive size.
  const float pixels = text.fontSize * pixelsPerPoint * std::abs(rect.scale.y);
  if (pixels < 1.0f) return;
  ImFont* font = fonts_.ForSize(pixels);
  if (!font) return;
  ++items_;
  const ImU32 color = ToImColor(text.color);
  // A soft shadow keeps light text readable on a bright sky, and dark text
  // gets a light one.
  const float luma = 0.3f * text.color.r + 0.59f * text.color.g + 0.11f * text.color.b;
  const ImU32 shadow = luma > 0.55f ? ToImColor({0.1f, 0.1f, 0.25f, 0.35f}, text.color.a)
                                    : ToImColor({1.0f, 1.0f, 1.0f, 0.45f}, text.color.a);
  const float shadowOffset = std::max(1.0f, pixels * 0.05f);

  std::string_view all = text.text;
  int lines = 1 + static_cast<int>(std::count(all.begin(), all.end(), '\n'));
  const float lineHeight = pixels;
  // The block of lines is centered on the rectangle: two lines of 20 pixels around y = 100 start
  // at 80 and 100. A trailing newline counts as one more, empty line.
  float y = rect.center.y - lineHeight * static_cast<float>(lines) * 0.5f;
  while (true) {
    const size_t end = all.find('\n');
    const std::string_view line = all.substr(0, end);
    const ImVec2 extent = font->CalcTextSizeA(pixels, FLT_MAX, 0.0f, line.data(), line.data() + line.size());
    // Whole pixel positions keep the glyphs from blurring between pixels.
    const ImVec2 at(std::round(rect.center.x - extent.x * 0.5f), std::round(y));
    list.AddText(font, pixels, ImVec2(at.x, at.y + shadowOffset), shadow, line.data(), line.data() + line.size());
    list.AddText(font, pixels, at, color, line.data(), line.data() + line.size());
    // Without a newline substr has taken the whole rest, so this was the last line; leaving here
    // also avoids npos + 1 wrapping to 0, which would loop forever.
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
    y += lineHeight;
  }
}

}  // namespace engine

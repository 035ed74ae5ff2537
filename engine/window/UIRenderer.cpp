#include "engine/window/UIRenderer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "engine/Rendering.h"
#include "engine/Runtime.h"
#include "engine/window/UIFonts.h"
#include "engine/UILayout.h"

namespace engine {
namespace {

constexpr float kPi = 3.14159265358979f;
const Color kInk{0.16f, 0.18f, 0.32f, 1.0f};

ImU32 ToImColor(const Color& c, float alpha = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, std::clamp(c.a * alpha, 0.0f, 1.0f)));
}

ImVec2 V(glm::vec2 p) { return {p.x, p.y}; }

// ImGui's anti-aliased fill wants clockwise points on screen (y down).
void AddTriangle(ImDrawList& list, ImVec2 a, ImVec2 b, ImVec2 c, ImU32 color) {
  const float cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  if (cross < 0) std::swap(b, c);
  list.AddTriangleFilled(a, b, c, color);
}

void DrawHeart(ImDrawList& list, glm::vec2 centre, glm::vec2 size, ImU32 color) {
  // The classic heart curve, started at the bottom tip and going clockwise on
  // screen, so a fan from the first point fills it.
  constexpr int kPoints = 56;
  ImVec2 points[kPoints];
  const float sx = size.x / 32.0f;
  const float sy = size.y / 29.0f;
  for (int i = 0; i < kPoints; ++i) {
    const float t = kPi + 2.0f * kPi * static_cast<float>(i) / static_cast<float>(kPoints);
    const float s = std::sin(t);
    const float x = 16.0f * s * s * s;
    const float y = 13.0f * std::cos(t) - 5.0f * std::cos(2 * t) - 2.0f * std::cos(3 * t) - std::cos(4 * t);
    points[i] = ImVec2(centre.x + x * sx, centre.y - (y + 2.5f) * sy);
  }
  list.AddConvexPolyFilled(points, kPoints, color);
}

void DrawArrow(ImDrawList& list, glm::vec2 c, float radius, bool left, ImU32 ink) {
  const float d = left ? -1.0f : 1.0f;
  const float r = radius;
  AddTriangle(list, ImVec2(c.x + d * 0.52f * r, c.y), ImVec2(c.x + d * 0.02f * r, c.y - 0.46f * r),
              ImVec2(c.x + d * 0.02f * r, c.y + 0.46f * r), ink);
  const float x0 = c.x + d * 0.08f * r;
  const float x1 = c.x - d * 0.46f * r;
  list.AddRectFilled(ImVec2(std::min(x0, x1), c.y - 0.17f * r), ImVec2(std::max(x0, x1), c.y + 0.17f * r), ink,
                     0.08f * r);
}

void DrawRestart(ImDrawList& list, glm::vec2 c, float radius, ImU32 ink) {
  const float ring = 0.48f * radius;
  const float thickness = 0.17f * radius;
  const float a0 = -0.35f * kPi;
  const float a1 = 1.3f * kPi;
  list.PathArcTo(V(c), ring, a0, a1, 28);
  list.PathStroke(ink, 0, thickness);
  // Arrow head at the end of the arc, pointing along it.
  const glm::vec2 end = c + ring * glm::vec2(std::cos(a1), std::sin(a1));
  const glm::vec2 along{-std::sin(a1), std::cos(a1)};
  const glm::vec2 out{std::cos(a1), std::sin(a1)};
  const float head = 0.3f * radius;
  const glm::vec2 p0 = end + along * head;
  const glm::vec2 p1 = end + out * head;
  const glm::vec2 p2 = end - out * head;
  AddTriangle(list, V(p0), V(p1), V(p2), ink);
}

}  // namespace

void UIRenderer::Draw(const Runtime& runtime, ImDrawList& list, glm::vec2 screen) const {
  items_ = 0;
  const float ppp = UIPixelsPerPoint(screen);
  for (Object* object : runtime.Objects()) {
    if (object->IsDestroyed() || !object->activeInHierarchy()) continue;
    for (const auto& component : object->components()) {
      const auto* element = dynamic_cast<const UIElement*>(component.get());
      if (!element || !element->isActiveAndEnabled()) continue;
      const UIRect rect = LayoutElement(*element, screen);
      if (const auto* image = dynamic_cast<const UIImage*>(element)) {
        DrawImage(*image, rect, list);
      } else if (const auto* text = dynamic_cast<const UIText*>(element)) {
        DrawText(*text, rect, list, ppp);
      }
    }
  }
}

void UIRenderer::DrawImage(const UIImage& image, const UIRect& rect, ImDrawList& list) const {
  const glm::vec2 size = rect.size;
  if (size.x <= 0.5f || size.y <= 0.5f || image.color.a <= 0.0f) return;
  ++items_;
  const ImU32 color = ToImColor(image.color);
  const ImU32 ink = ToImColor(kInk, image.color.a);
  const glm::vec2 lo = rect.min();
  const glm::vec2 hi = rect.max();
  const float fill = image.filled ? std::clamp(image.fillAmount, 0.0f, 1.0f) : 1.0f;
  if (fill <= 0.0f) return;
  const float radius = std::min(size.x, size.y) * 0.5f;
  const bool clip = fill < 1.0f;
  if (clip) list.PushClipRect(V(lo), ImVec2(lo.x + size.x * fill, hi.y), true);
  switch (image.shape) {
    case UIImage::Shape::Rectangle:
      list.AddRectFilled(V(lo), V(hi), color);
      break;
    case UIImage::Shape::RoundedRectangle: {
      // A filled bar keeps its rounded end: the rounding shrinks with it.
      const float width = size.x * fill;
      const float rounding = std::min({radius * 0.7f, width * 0.5f});
      list.AddRectFilled(V(lo), ImVec2(lo.x + width, hi.y), color, rounding);
      break;
    }
    case UIImage::Shape::Circle:
      list.AddCircleFilled(V(rect.center), radius, color, 0);
      break;
    case UIImage::Shape::Heart:
      DrawHeart(list, rect.center, size, color);
      break;
    case UIImage::Shape::ArrowLeft:
    case UIImage::Shape::ArrowRight:
      list.AddCircleFilled(V(rect.center), radius, color, 0);
      DrawArrow(list, rect.center, radius, image.shape == UIImage::Shape::ArrowLeft, ink);
      break;
    case UIImage::Shape::Restart:
      list.AddCircleFilled(V(rect.center), radius, color, 0);
      DrawRestart(list, rect.center, radius, ink);
      break;
  }
  if (clip) list.PopClipRect();
}

void UIRenderer::DrawText(const UIText& text, const UIRect& rect, ImDrawList& list, float pixelsPerPoint) const {
  if (text.text.empty() || text.color.a <= 0.0f) return;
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
  float y = rect.center.y - lineHeight * static_cast<float>(lines) * 0.5f;
  while (true) {
    const size_t end = all.find('\n');
    const std::string_view line = all.substr(0, end);
    const ImVec2 extent = font->CalcTextSizeA(pixels, FLT_MAX, 0.0f, line.data(), line.data() + line.size());
    const ImVec2 at(std::round(rect.center.x - extent.x * 0.5f), std::round(y));
    list.AddText(font, pixels, ImVec2(at.x, at.y + shadowOffset), shadow, line.data(), line.data() + line.size());
    list.AddText(font, pixels, at, color, line.data(), line.data() + line.size());
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
    y += lineHeight;
  }
}

}  // namespace engine

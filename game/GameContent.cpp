/*
 * Builds the figure meshes and the control glyphs from formulas and hands them to the asset store.
 * FigureOutline gives a closed ring of points, BuildFigureMesh turns that ring into two caps and a
 * strip of walls, and Register stores the result under the name made from the shape number.
 * Sprites are stacks of layers around the origin, from back to front in the order listed. No state
 * is kept here between calls; the asset store is what remembers whether registration has happened.
 */
#include "game/GameContent.h"

#include <cmath>
#include <cstdint>

#include <glm/gtc/constants.hpp>

using engine::MeshData;
using engine::Sprite;
using engine::SpriteLayer;

namespace GameContent {
namespace {

// Number that the next pushed vertex will get, so it has to be read before pushing. Indices are 16
// bits wide; the largest mesh built here, the circle, has 290 vertices.
std::uint16_t Index(const MeshData& mesh) { return static_cast<std::uint16_t>(mesh.vertices.size()); }

// The first point sits at startDegrees and is not repeated at the end, so users close the ring by
// wrapping the index.
std::vector<glm::vec2> RegularOutline(int points, float radius, float startDegrees) {
  std::vector<glm::vec2> outline;
  for (int i = 0; i < points; ++i) {
    const float a = glm::radians(startDegrees) + glm::two_pi<float>() * static_cast<float>(i) / static_cast<float>(points);
    outline.emplace_back(std::cos(a) * radius, std::sin(a) * radius);
  }
  return outline;
}

SpriteLayer Disc(float radius, std::optional<engine::Color> color = std::nullopt) {
  return {SpriteLayer::Kind::Disc, {{0, 0}}, radius, color};
}

Sprite Heart() {
  // The classic heart curve, from the bottom tip round, in a 32 by 29 box.
  constexpr int kPoints = 56;
  SpriteLayer heart{SpriteLayer::Kind::Polygon, {}, 0, std::nullopt};
  for (int i = 0; i < kPoints; ++i) {
    // Starting at pi puts the first point at the tip: x is 0 and y is -13 - 5 + 2 - 1 = -17.
    const float t = glm::pi<float>() + glm::two_pi<float>() * static_cast<float>(i) / static_cast<float>(kPoints);
    const float s = std::sin(t);
    const float x = 16.0f * s * s * s;
    const float y = 13.0f * std::cos(t) - 5.0f * std::cos(2 * t) - 2.0f * std::cos(3 * t) - std::cos(4 * t);
    // The curve's y runs from -17 to about 12, so adding 2.5 centres it. The minus sign turns it
    // over for a y axis that grows downwards: the tip becomes 14.5 / 29 = 0.5.
    heart.points.emplace_back(x / 32.0f, -(y + 2.5f) / 29.0f);
  }
  return {{heart}};
}

// A round button with an arrow on it.
Sprite Arrow(bool left) {
  const float d = left ? -1.0f : 1.0f;
  SpriteLayer head{SpriteLayer::Kind::Polygon, {{d * 0.26f, 0}, {d * 0.01f, -0.23f}, {d * 0.01f, 0.23f}}, 0, kInk};
  // The shaft reaches 0.03 past the base of the head, so no seam shows between the two.
  SpriteLayer shaft{SpriteLayer::Kind::Box, {{d * 0.04f, -0.085f}, {-d * 0.23f, 0.085f}}, 0.04f, kInk};
  return {{Disc(0.5f), head, shaft}};
}

// A round button with a circular arrow on it.
Sprite Restart() {
  const float ring = 0.24f;
  const float a0 = -0.35f * glm::pi<float>();
  // The arc covers 1.65 pi, about 297 degrees, and leaves a gap for the arrow head.
  const float a1 = 1.3f * glm::pi<float>();
  constexpr int kSegments = 28;
  SpriteLayer arc{SpriteLayer::Kind::Stroke, {}, 0.085f, kInk};
  // Both ends are included, which makes 29 points for 28 segments.
  for (int i = 0; i <= kSegments; ++i) {
    const float a = a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(kSegments);
    arc.points.emplace_back(ring * std::cos(a), ring * std::sin(a));
  }
  // Arrow head at the end of the arc, pointing along it.
  const glm::vec2 out{std::cos(a1), std::sin(a1)};
  // Derivative of (cos, sin), so it points the way the arc was drawn.
  const glm::vec2 along{-std::sin(a1), std::cos(a1)};
  const glm::vec2 end = ring * out;
  const float head = 0.15f;
  SpriteLayer tip{SpriteLayer::Kind::Polygon, {end + along * head, end + out * head, end - out * head}, 0, kInk};
  return {{Disc(0.5f), arc, tip}};
}

}  // namespace

std::string FigureMeshName(int shape) { return "figure " + std::to_string(shape); }

std::vector<glm::vec2> FigureOutline(FigureShape shape) {
  switch (shape) {
    case FigureShape::Circle:
      return RegularOutline(48, 0.5f, 0.0f);
    case FigureShape::Square:
      // A corner at 45 degrees with this radius lands on (0.43, 0.43), which gives an upright
      // square with sides of 0.86.
      return RegularOutline(4, 0.43f * std::sqrt(2.0f), 45.0f);
    case FigureShape::Triangle: {
      // Centred on its area so it sits in the middle of a side.
      auto outline = RegularOutline(3, 0.56f, 90.0f);
      for (auto& p : outline) p.y -= 0.04f;
      return outline;
    }
    case FigureShape::Star: {
      std::vector<glm::vec2> outline;
      for (int i = 0; i < 10; ++i) {
        // Even steps are the tips and odd steps the notches, 36 degrees apart, beginning with a
        // tip at 90 degrees.
        const float radius = i % 2 == 0 ? 0.55f : 0.24f;
        const float a = glm::half_pi<float>() + glm::two_pi<float>() * static_cast<float>(i) / 10.0f;
        outline.emplace_back(std::cos(a) * radius, std::sin(a) * radius - 0.03f);
      }
      return outline;
    }
  }
  // A value outside the enum falls back to the circle.
  return RegularOutline(48, 0.5f, 0.0f);
}

// Caps and walls share no vertices, because their normals differ. For a square that makes 2 * 5 +
// 4 * 4 = 26 vertices and 24 + 24 indices.
MeshData BuildFigureMesh(FigureShape shape) {
  // Every outline is star-shaped around the origin, so a fan from the centre fills it.
  const std::vector<glm::vec2> outline = FigureOutline(shape);
  const size_t n = outline.size();
  MeshData mesh;
  for (float z : {-0.5f, 0.5f}) {
    const glm::vec3 normal{0, 0, z < 0 ? -1.0f : 1.0f};
    const std::uint16_t centre = Index(mesh);
    mesh.vertices.push_back({{0, 0, z}, normal, {0.5f, 0.5f}});
    for (const auto& p : outline) mesh.vertices.push_back({{p, z}, normal, p + 0.5f});
    for (size_t i = 0; i < n; ++i) {
      mesh.indices.push_back(centre);
      mesh.indices.push_back(static_cast<std::uint16_t>(centre + 1 + i));
      mesh.indices.push_back(static_cast<std::uint16_t>(centre + 1 + (i + 1) % n));
    }
  }
  // Side walls: flat-shaded for corners, smooth for the circle.
  const bool smooth = shape == FigureShape::Circle;
  for (size_t i = 0; i < n; ++i) {
    const glm::vec2 a = outline[i];
    const glm::vec2 b = outline[(i + 1) % n];
    const glm::vec2 edge = b - a;
    // For a counter-clockwise ring this is the outward side. The top edge of the square, (-0.86,
    // 0), gives (0, 1).
    const glm::vec3 flat = glm::normalize(glm::vec3(edge.y, -edge.x, 0));
    // The direction from the origin is the true normal only for a circle centred there;
    // neighbouring walls then agree along their common edge.
    const glm::vec3 na = smooth ? glm::normalize(glm::vec3(a, 0)) : flat;
    const glm::vec3 nb = smooth ? glm::normalize(glm::vec3(b, 0)) : flat;
    const std::uint16_t base = Index(mesh);
    mesh.vertices.push_back({{a, -0.5f}, na, {0, 0}});
    mesh.vertices.push_back({{b, -0.5f}, nb, {1, 0}});
    mesh.vertices.push_back({{b, 0.5f}, nb, {1, 1}});
    mesh.vertices.push_back({{a, 0.5f}, na, {0, 1}});
    for (int k : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(static_cast<std::uint16_t>(base + k));
  }
  return mesh;
}

void Register(engine::Assets& assets) {
  for (int i = 0; i < kFigureShapeCount; ++i) {
    const std::string name = FigureMeshName(i);
    // The shape number is captured by value, so the builder does not depend on the loop variable.
    if (!assets.HasMesh(name)) assets.AddMesh(name, [i] { return BuildFigureMesh(static_cast<FigureShape>(i)); });
  }
  // The heart stands for all four sprites: if it is present, none of the others is added either.
  if (assets.TryGetSprite(kHeart)) return;
  assets.AddSprite(kHeart, Heart());
  assets.AddSprite(kArrowLeft, Arrow(true));
  assets.AddSprite(kArrowRight, Arrow(false));
  assets.AddSprite(kRestart, Restart());
}

}  // namespace GameContent

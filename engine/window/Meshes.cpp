#include "engine/window/Meshes.h"

#include <cmath>

#include <glm/gtc/constants.hpp>

namespace engine {
namespace {

std::uint16_t Index(const MeshData& mesh) { return static_cast<std::uint16_t>(mesh.vertices.size()); }

void AddQuad(MeshData& mesh, glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, glm::vec3 normal) {
  const std::uint16_t base = Index(mesh);
  mesh.vertices.push_back({a, normal, {0, 0}});
  mesh.vertices.push_back({b, normal, {1, 0}});
  mesh.vertices.push_back({c, normal, {1, 1}});
  mesh.vertices.push_back({d, normal, {0, 1}});
  for (int i : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(static_cast<std::uint16_t>(base + i));
}

std::vector<glm::vec2> RegularOutline(int points, float radius, float startDegrees) {
  std::vector<glm::vec2> outline;
  for (int i = 0; i < points; ++i) {
    const float a = glm::radians(startDegrees) + glm::two_pi<float>() * static_cast<float>(i) / static_cast<float>(points);
    outline.emplace_back(std::cos(a) * radius, std::sin(a) * radius);
  }
  return outline;
}

}  // namespace

MeshData BuildCubeMesh() {
  MeshData mesh;
  const float h = 0.5f;
  AddQuad(mesh, {h, -h, -h}, {h, h, -h}, {h, h, h}, {h, -h, h}, {1, 0, 0});
  AddQuad(mesh, {-h, -h, h}, {-h, h, h}, {-h, h, -h}, {-h, -h, -h}, {-1, 0, 0});
  AddQuad(mesh, {-h, h, -h}, {-h, h, h}, {h, h, h}, {h, h, -h}, {0, 1, 0});
  AddQuad(mesh, {-h, -h, h}, {-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {0, -1, 0});
  AddQuad(mesh, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}, {0, 0, 1});
  AddQuad(mesh, {h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {0, 0, -1});
  return mesh;
}

std::vector<glm::vec2> FigureOutline(FigureShape shape) {
  switch (shape) {
    case FigureShape::Circle:
      return RegularOutline(48, 0.5f, 0.0f);
    case FigureShape::Square:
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
        const float radius = i % 2 == 0 ? 0.55f : 0.24f;
        const float a = glm::half_pi<float>() + glm::two_pi<float>() * static_cast<float>(i) / 10.0f;
        outline.emplace_back(std::cos(a) * radius, std::sin(a) * radius - 0.03f);
      }
      return outline;
    }
  }
  return RegularOutline(48, 0.5f, 0.0f);
}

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
    const glm::vec3 flat = glm::normalize(glm::vec3(edge.y, -edge.x, 0));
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

MeshData BuildPlaneMesh() {
  MeshData mesh;
  const float h = 0.5f;
  AddQuad(mesh, {-h, 0, -h}, {-h, 0, h}, {h, 0, h}, {h, 0, -h}, {0, 1, 0});
  return mesh;
}

}  // namespace engine

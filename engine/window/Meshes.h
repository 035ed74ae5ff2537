#pragma once
// Geometry of the meshes the scene names: a unit cube, the four figure shapes
// as thin solids, and a unit floor quad.
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

namespace engine {

struct MeshVertex {
  glm::vec3 position;
  glm::vec3 normal;
  // Face coordinates 0..1 (the cube's edge shading uses them).
  glm::vec2 uv;
  glm::vec4 color{1.0f};
};

struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<std::uint16_t> indices;
};

enum class FigureShape { Circle = 0, Square = 1, Triangle = 2, Star = 3 };
constexpr int kFigureShapeCount = 4;

// Centred on the origin, edges of length 1.
MeshData BuildCubeMesh();
// The outline in the XY plane (within -0.5..0.5), extruded from z = -0.5 to
// z = 0.5, so the flat faces look along -z and +z.
MeshData BuildFigureMesh(FigureShape shape);
// A unit quad in the XZ plane, facing +y.
MeshData BuildPlaneMesh();

// The figure's outline in the XY plane, counter-clockwise around the origin.
std::vector<glm::vec2> FigureOutline(FigureShape shape);

}  // namespace engine

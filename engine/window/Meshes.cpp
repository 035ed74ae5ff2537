/*
 * Builds cube and plane from separate quads; corners are not shared, as each face needs its own
 * normal and uv.
 */
#include "engine/window/Meshes.h"

namespace engine {
namespace {

// The index the next vertex will get. Indices have 16 bits, so a mesh can address at most 65536
// vertices.
std::uint16_t Index(const MeshData& mesh) { return static_cast<std::uint16_t>(mesh.vertices.size()); }

void AddQuad(MeshData& mesh, glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d, glm::vec3 normal) {
  const std::uint16_t base = Index(mesh);
  mesh.vertices.push_back({a, normal, {0, 0}});
  mesh.vertices.push_back({b, normal, {1, 0}});
  mesh.vertices.push_back({c, normal, {1, 1}});
  mesh.vertices.push_back({d, normal, {0, 1}});
  // The second quad has base 4 and adds the triangles 4, 5, 6 and 4, 6, 7. Corners a, b, c wind so
  // that (b - a) x (c - a) points along the normal.
  for (int i : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(static_cast<std::uint16_t>(base + i));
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

MeshData BuildPlaneMesh() {
  MeshData mesh;
  const float h = 0.5f;
  AddQuad(mesh, {-h, 0, -h}, {-h, 0, h}, {h, 0, h}, {h, 0, -h}, {0, 1, 0});
  return mesh;
}

}  // namespace engine

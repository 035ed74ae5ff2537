#pragma once
// The content a scene names, registered by whoever builds the scene: meshes
// for mesh renderers and materials, sprites for UI images. Backends look
// them up by name to draw; the runtime itself never reads them.
//
//   MeshVertex, MeshData   geometry a backend uploads
//   SpriteLayer, Sprite    flat pictures drawn into a UI image's rectangle
//   Assets                 the registry
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Math.h"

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

// One layer of a sprite, in the image rectangle's coordinates: -0.5..0.5
// across and down from its centre (y grows downwards); lengths are shares
// of the rectangle's shorter side.
struct SpriteLayer {
  enum class Kind {
    Polygon,  // points: a filled outline, star-shaped around its first point
    Disc,     // points[0]: the centre; size: the radius
    Box,      // points[0], points[1]: opposite corners; size: the corner rounding
    Stroke,   // points: an open path; size: the line's thickness
  };
  Kind kind = Kind::Polygon;
  std::vector<glm::vec2> points;
  float size = 0.0f;
  // A colour of the layer's own, times the image's alpha; none takes the
  // image's colour.
  std::optional<Color> color;
};

struct Sprite {
  // Drawn in order, the first at the back.
  std::vector<SpriteLayer> layers;
};

class Assets {
 public:
  // Registers `build` under `name`, replacing what was there; the mesh is
  // built when a backend first asks for it, so headless runs never build it.
  void AddMesh(const std::string& name, std::function<MeshData()> build);
  bool HasMesh(const std::string& name) const { return meshes_.count(name) != 0; }
  // The mesh under `name`, built on first use; null when none is registered.
  // A replaced mesh comes back as a different pointer.
  std::shared_ptr<const MeshData> TryGetMesh(const std::string& name);

  void AddSprite(const std::string& name, Sprite sprite);
  // The sprite under `name`, or null.
  const Sprite* TryGetSprite(const std::string& name) const;

 private:
  struct MeshEntry {
    std::function<MeshData()> build;
    std::shared_ptr<const MeshData> built;
  };
  std::map<std::string, MeshEntry, std::less<>> meshes_;
  std::map<std::string, std::shared_ptr<const Sprite>, std::less<>> sprites_;
};

}  // namespace engine

#pragma once
// Draws the 3D part of a frame with OpenGL: the camera's background
// gradient, the mesh renderers (lit) and the particle bursts.
//
// Index: setting up (Init); drawing a frame (Render, drawCalls); then,
// private, the uploaded meshes and the passes of a frame (background, items,
// shadows, particles).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/Result.h"
#include "engine/window/Gl.h"
#include "engine/window/Meshes.h"

namespace engine {

class Runtime;

class SceneRenderer {
 public:
  SceneRenderer() = default;
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Needs a current context; `gles` picks the shader prelude.
  Status Init(bool gles);
  // Draws into the bound framebuffer of `framebuffer` pixels.
  void Render(Runtime& runtime, glm::ivec2 framebuffer);

  int drawCalls() const { return drawCalls_; }

 private:
  struct GpuMesh {
    GLuint vao = 0;
    GLuint vbo = 0;
    GLuint ibo = 0;
    GLsizei count = 0;
  };
  struct Uniforms {
    GLint viewProj = -1, model = -1, normalMatrix = -1, color = -1, lit = -1, edge = -1, round = -1, lightDir = -1,
          eye = -1;
  };
  struct DrawItem {
    const GpuMesh* mesh;
    glm::mat4 model;
    glm::vec4 color;
    float edge;
    float depth;
  };

  GpuMesh Upload(const MeshData& data);
  void Release(GpuMesh& mesh);
  // The built-in mesh or the runtime's registered one under `name`, uploaded
  // on first use; null (and a warning once) when there is none.
  const GpuMesh* MeshFor(Runtime& runtime, const std::string& name);
  void DrawBackground(const glm::vec4& top, const glm::vec4& bottom);
  void DrawItems(const std::vector<DrawItem>& items);
  void DrawShadows();
  void DrawParticles(Runtime& runtime, const glm::mat4& cameraWorld);
  // Draws scratch_ as triangles from the dynamic buffer.
  void DrawScratch();
  // The scratch quads in world space, unlit, with soft round edges.
  void DrawSoftQuads();
  // Identity model, unlit, untinted, no edges; round > 0 softens quad corners.
  void SetFlatUniforms(float round);

  GLuint program_ = 0;
  Uniforms u_;
  GpuMesh cube_, plane_;
  struct Registered {
    std::shared_ptr<const MeshData> data;  // what was uploaded, to see a replaced one
    GpuMesh mesh;
  };
  std::map<std::string, Registered, std::less<>> registered_;
  GLuint dynamicVao_ = 0;
  GLuint dynamicVbo_ = 0;
  size_t dynamicCapacity_ = 0;
  std::vector<MeshVertex> scratch_;
  std::vector<DrawItem> opaque_, transparent_;
  std::vector<std::string> unknownMeshes_;
  int drawCalls_ = 0;
};

}  // namespace engine

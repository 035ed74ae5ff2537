/*
 * Draws a frame in a fixed order: background gradient, opaque meshes, see-through meshes, cube
 * shadows, particles. Init has to succeed on a current OpenGL context before Render is called. One
 * shader program serves every step, with uniforms switching it between lit meshes and flat
 * coloured quads; their values persist between draws, so the order of the steps matters. Meshes
 * live in GPU buffers uploaded once, while background, shadows and particles are rebuilt on the
 * CPU in scratch_ and sent through one shared dynamic buffer.
 */
#include "engine/window/SceneRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/Log.h"
#include "engine/Rendering.h"
#include "engine/Runtime.h"
#include "engine/window/CameraMath.h"

namespace engine {
namespace {

using namespace gl;

// Has no #version line because Init puts one in front. The attribute locations 0 to 3 must match
// SetupAttributes.
const char* kVertexShader = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
layout(location = 3) in vec4 aColor;
uniform mat4 uViewProj;
uniform mat4 uModel;
uniform mat3 uNormalMatrix;
out vec3 vNormal;
out vec3 vWorld;
out vec2 vUv;
out vec4 vColor;
void main() {
  vec4 world = uModel * vec4(aPosition, 1.0);
  vWorld = world.xyz;
  vNormal = uNormalMatrix * aNormal;
  vUv = aUv;
  vColor = aColor;
  gl_Position = uViewProj * world;
}
)";

// Three effects are switched by uniforms. uLit adds sky-tinted ambient, diffuse light and a
// highlight. uEdge darkens a border of that width in uv units, down to 84% at the very edge.
// uRound turns a quad into a soft disc: full alpha up to 0.55 of the radius, none from the middle
// of each side outwards.
const char* kFragmentShader = R"(
in vec3 vNormal;
in vec3 vWorld;
in vec2 vUv;
in vec4 vColor;
uniform vec4 uColor;
uniform float uLit;
uniform float uEdge;
uniform float uRound;
uniform vec3 uLightDir;
uniform vec3 uEye;
layout(location = 0) out vec4 fragColor;
void main() {
  vec4 base = uColor * vColor;
  vec3 rgb = base.rgb;
  if (uLit > 0.5) {
    vec3 n = normalize(vNormal);
    float diffuse = max(dot(n, uLightDir), 0.0);
    vec3 ambient = mix(vec3(0.42, 0.40, 0.50), vec3(0.66, 0.70, 0.80), 0.5 + 0.5 * n.y);
    rgb = base.rgb * (ambient + 0.55 * diffuse);
    vec3 h = normalize(uLightDir + normalize(uEye - vWorld));
    rgb += vec3(0.22) * pow(max(dot(n, h), 0.0), 40.0);
  }
  if (uEdge > 0.0) {
    vec2 d = min(vUv, vec2(1.0) - vUv);
    rgb *= mix(0.84, 1.0, smoothstep(0.0, uEdge, min(d.x, d.y)));
  }
  float alpha = base.a;
  if (uRound > 0.5) {
    alpha *= 1.0 - smoothstep(0.55, 1.0, length(vUv - vec2(0.5)) * 2.0);
  }
  fragColor = vec4(min(rgb, vec3(1.0)), alpha);
}
)";

// On success the caller owns the shader; on failure it is deleted here and the error carries the
// log, cut to fit the buffer.
Result<GLuint> Compile(GLenum type, const std::string& source) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    return Failure(std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + log);
  }
  return shader;
}

glm::vec4 ToVec4(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// Small deterministic noise for particle directions.
float Hash01(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  // Keeps 24 bits, which a float holds exactly, and divides by 2^24, so the result can be 0 but
  // never reaches 1.
  return static_cast<float>(x & 0xffffffU) / static_cast<float>(0x1000000);
}

// Describes MeshVertex to the bound vertex array, taking data from the buffer bound to
// GL_ARRAY_BUFFER at this moment. Both must be bound before the call.
void SetupAttributes() {
  const auto stride = static_cast<GLsizei>(sizeof(MeshVertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(MeshVertex, position)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(MeshVertex, normal)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(MeshVertex, uv)));
  glEnableVertexAttribArray(3);
  glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(MeshVertex, color)));
}

}  // namespace

SceneRenderer::~SceneRenderer() {
  // program_ is set only once Init has linked it, so without it there are no GL objects to free.
  // Otherwise the context must still be current here.
  if (!program_) return;
  Release(cube_);
  Release(plane_);
  for (auto& [name, entry] : registered_) Release(entry.mesh);
  if (dynamicVbo_) glDeleteBuffers(1, &dynamicVbo_);
  if (dynamicVao_) glDeleteVertexArrays(1, &dynamicVao_);
  glDeleteProgram(program_);
}

Status SceneRenderer::Init(bool gles) {
  // GLSL wants #version ahead of everything else, and ES has no default float precision in
  // fragment shaders, hence the extra line.
  const std::string prelude = gles ? "#version 300 es\nprecision mediump float;\n" : "#version 330 core\n";
  const Result<GLuint> vertex = Compile(GL_VERTEX_SHADER, prelude + kVertexShader);
  if (!vertex) return Failure(vertex.Error());
  const GLuint vs = *vertex;
  const Result<GLuint> fragment = Compile(GL_FRAGMENT_SHADER, prelude + kFragmentShader);
  if (!fragment) {
    glDeleteShader(vs);
    return Failure(fragment.Error());
  }
  const GLuint fs = *fragment;
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  // The linked program keeps what it needs; attached shaders are only marked here and go away with
  // the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    glDeleteProgram(program);
    return Failure(std::string("shader program: ") + log);
  }
  program_ = program;
  u_.viewProj = glGetUniformLocation(program_, "uViewProj");
  u_.model = glGetUniformLocation(program_, "uModel");
  u_.normalMatrix = glGetUniformLocation(program_, "uNormalMatrix");
  u_.color = glGetUniformLocation(program_, "uColor");
  u_.lit = glGetUniformLocation(program_, "uLit");
  u_.edge = glGetUniformLocation(program_, "uEdge");
  u_.round = glGetUniformLocation(program_, "uRound");
  u_.lightDir = glGetUniformLocation(program_, "uLightDir");
  u_.eye = glGetUniformLocation(program_, "uEye");

  cube_ = Upload(BuildCubeMesh());
  plane_ = Upload(BuildPlaneMesh());
  glGenVertexArrays(1, &dynamicVao_);
  glGenBuffers(1, &dynamicVbo_);
  glBindVertexArray(dynamicVao_);
  glBindBuffer(GL_ARRAY_BUFFER, dynamicVbo_);
  // The buffer has no storage yet. The attributes refer to the buffer object, so they stay valid
  // when DrawScratch allocates or enlarges it.
  SetupAttributes();
  glBindVertexArray(0);
  return {};
}

SceneRenderer::GpuMesh SceneRenderer::Upload(const MeshData& data) {
  GpuMesh mesh;
  glGenVertexArrays(1, &mesh.vao);
  glGenBuffers(1, &mesh.vbo);
  glGenBuffers(1, &mesh.ibo);
  glBindVertexArray(mesh.vao);
  glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.vertices.size() * sizeof(MeshVertex)), data.vertices.data(),
               GL_STATIC_DRAW);
  SetupAttributes();
  // The vertex array remembers this binding, which is why DrawItems binds only the vertex array.
  // It must still be bound here.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.indices.size() * sizeof(std::uint16_t)),
               data.indices.data(), GL_STATIC_DRAW);
  glBindVertexArray(0);
  mesh.count = static_cast<GLsizei>(data.indices.size());
  return mesh;
}

void SceneRenderer::Release(GpuMesh& mesh) {
  if (mesh.ibo) glDeleteBuffers(1, &mesh.ibo);
  if (mesh.vbo) glDeleteBuffers(1, &mesh.vbo);
  if (mesh.vao) glDeleteVertexArrays(1, &mesh.vao);
  // Zeroed handles make a second Release harmless and let the entry take a new upload.
  mesh = {};
}

// The built-in names win over registered meshes of the same name. Render keeps the returned
// pointers in its draw lists while further calls may add entries, so registered_ must be a
// container that does not move its elements.
const SceneRenderer::GpuMesh* SceneRenderer::MeshFor(Runtime& runtime, const std::string& name) {
  if (name == "cube") return &cube_;
  if (name == "plane") return &plane_;
  if (auto data = runtime.assets().TryGetMesh(name)) {
    Registered& entry = registered_[name];
    // True for a new entry, and again when the assets hand out different data under the same name;
    // the old buffers are then freed before the new upload.
    if (entry.data != data) {
      Release(entry.mesh);
      entry.mesh = Upload(*data);
      entry.data = std::move(data);
    }
    return &entry.mesh;
  }
  // Warns once per name rather than every frame. A mesh registered later is still found, because
  // the assets are asked first.
  if (std::find(unknownMeshes_.begin(), unknownMeshes_.end(), name) == unknownMeshes_.end()) {
    unknownMeshes_.push_back(name);
    Log::Warning("Renderer: no mesh named '" + name + "'; objects with it are not drawn");
  }
  return nullptr;
}

void SceneRenderer::Render(Runtime& runtime, glm::ivec2 framebuffer) {
  drawCalls_ = 0;
  glViewport(0, 0, framebuffer.x, framebuffer.y);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  // glClear obeys the depth mask and the scissor test, so both are reset before clearing.
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glUseProgram(program_);

  Camera* camera = runtime.MainCamera();
  const Camera fallback;
  DrawBackground(ToVec4(camera ? camera->background : fallback.background),
                 ToVec4(camera ? camera->backgroundBottom : fallback.backgroundBottom));
  // Without a camera the frame is just the gradient in a default Camera's colours.
  if (!camera || framebuffer.x <= 0 || framebuffer.y <= 0) return;

  const Transform& eye = camera->transform();
  const glm::mat4 viewProj = CameraViewProjection(eye, camera->fieldOfView, glm::vec2(framebuffer));
  const glm::mat4 cameraWorld = eye.WorldMatrix();
  const glm::vec3 eyePosition = glm::vec3(cameraWorld[3]);
  // The third column is the camera's local +z, its viewing direction; normalizing removes any
  // scale.
  const glm::vec3 forward = glm::normalize(glm::vec3(cameraWorld[2]));
  // Points from the surface towards the light, as the shader's dot product expects.
  const glm::vec3 lightDir = glm::normalize(glm::vec3(0.35f, 1.0f, -0.6f));
  // Must follow DrawBackground, which leaves an identity matrix in this uniform.
  glUniformMatrix4fv(u_.viewProj, 1, GL_FALSE, glm::value_ptr(viewProj));
  glUniform3fv(u_.lightDir, 1, glm::value_ptr(lightDir));
  glUniform3fv(u_.eye, 1, glm::value_ptr(eyePosition));

  opaque_.clear();
  transparent_.clear();
  for (Object* object : runtime.Objects()) {
    if (object->IsDestroyed() || !object->activeInHierarchy()) continue;
    for (const auto& component : object->components()) {
      auto* renderer = dynamic_cast<MeshRenderer*>(component.get());
      if (!renderer || !renderer->isActiveAndEnabled()) continue;
      const Material* material = renderer->sharedMaterial.get();
      // A mesh named by the material takes precedence over the renderer's own.
      const GpuMesh* mesh = MeshFor(runtime, material && !material->mesh.empty() ? material->mesh : renderer->mesh);
      if (!mesh) continue;
      const glm::vec4 color = material ? ToVec4(material->color) : glm::vec4(1.0f);
      if (color.a <= 0.0f) continue;
      const glm::mat4 model = object->transform().WorldMatrix();
      // Distance along the viewing direction, measured at the object's origin: with the eye at z =
      // -10 looking along +z, an object at z = 2 has depth 12.
      const float depth = glm::dot(glm::vec3(model[3]) - eyePosition, forward);
      // Only the built-in cube gets the darkened border. Alpha from 0.999 up counts as opaque.
      DrawItem item{mesh, model, color, mesh == &cube_ ? 0.07f : 0.0f, depth};
      (color.a >= 0.999f ? opaque_ : transparent_).push_back(item);
    }
  }

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_BLEND);
  // DrawBackground switched lighting off, so it has to be turned on again for the meshes.
  glUniform1f(u_.lit, 1.0f);
  glUniform1f(u_.round, 0.0f);
  DrawItems(opaque_);

  // Far to near, without writing depth, so see-through things overlap right.
  std::sort(transparent_.begin(), transparent_.end(),
            [](const DrawItem& a, const DrawItem& b) { return a.depth > b.depth; });
  glEnable(GL_BLEND);
  // Alpha has its own factors so that the frame stays opaque: drawing alpha 0.25 over 1 gives 0.25
  // + 1 * 0.75 = 1, where GL_SRC_ALPHA would give 0.8125.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_FALSE);
  DrawItems(transparent_);
  // Shadows and particles rely on the blending and depth state set above: nearer opaque meshes
  // hide them, but they write no depth themselves.
  DrawShadows();
  DrawParticles(runtime, cameraWorld);
  glDepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glBindVertexArray(0);
  glUseProgram(0);
}

void SceneRenderer::DrawItems(const std::vector<DrawItem>& items) {
  for (const DrawItem& item : items) {
    // The inverse transpose keeps normals perpendicular under uneven scale. With scale (2, 1, 1),
    // normal (1, 1, 0) becomes (0.5, 1, 0), still at right angles to the stretched edge (2, -1,
    // 0). The shader restores the length.
    const glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(item.model)));
    glUniformMatrix4fv(u_.model, 1, GL_FALSE, glm::value_ptr(item.model));
    glUniformMatrix3fv(u_.normalMatrix, 1, GL_FALSE, glm::value_ptr(normalMatrix));
    glUniform4fv(u_.color, 1, glm::value_ptr(item.color));
    glUniform1f(u_.edge, item.edge);
    glBindVertexArray(item.mesh->vao);
    glDrawElements(GL_TRIANGLES, item.mesh->count, GL_UNSIGNED_SHORT, nullptr);
    ++drawCalls_;
  }
}

void SceneRenderer::DrawBackground(const glm::vec4& top, const glm::vec4& bottom) {
  const glm::vec3 n{0, 0, 1};
  const glm::vec4 t{glm::vec3(top), 1.0f};
  const glm::vec4 b{glm::vec3(bottom), 1.0f};
  // Two triangles given directly in clip space, from -1 to 1, so they fill the viewport whatever
  // the camera does. The colours blend from bottom to top between the vertices.
  scratch_ = {
      {{-1, -1, 0}, n, {0, 0}, b}, {{1, -1, 0}, n, {1, 0}, b}, {{1, 1, 0}, n, {1, 1}, t},
      {{-1, -1, 0}, n, {0, 0}, b}, {{1, 1, 0}, n, {1, 1}, t},  {{-1, 1, 0}, n, {0, 1}, t},
  };
  const glm::mat4 identity(1.0f);
  // With the depth test off nothing is written to the depth buffer either, so the whole scene
  // draws over the background.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glUniformMatrix4fv(u_.viewProj, 1, GL_FALSE, glm::value_ptr(identity));
  SetFlatUniforms(0.0f);
  DrawScratch();
}

// For vertices that already carry world positions and final colours: identity transform, white
// tint, no light or border. uViewProj is left to the caller.
void SceneRenderer::SetFlatUniforms(float round) {
  const glm::mat4 identity(1.0f);
  glUniformMatrix4fv(u_.model, 1, GL_FALSE, glm::value_ptr(identity));
  glUniformMatrix3fv(u_.normalMatrix, 1, GL_FALSE, glm::value_ptr(glm::mat3(1.0f)));
  glUniform4fv(u_.color, 1, glm::value_ptr(glm::vec4(1.0f)));
  glUniform1f(u_.lit, 0.0f);
  glUniform1f(u_.edge, 0.0f);
  glUniform1f(u_.round, round);
}

void SceneRenderer::DrawScratch() {
  if (scratch_.empty()) return;
  glBindVertexArray(dynamicVao_);
  glBindBuffer(GL_ARRAY_BUFFER, dynamicVbo_);
  const size_t bytes = scratch_.size() * sizeof(MeshVertex);
  if (bytes > dynamicCapacity_) {
    // At least doubles, so a growing scene reallocates rarely: from 65536 bytes, a need of 70000
    // allocates 131072.
    dynamicCapacity_ = std::max({bytes, dynamicCapacity_ * 2, size_t{64 * 1024}});
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(dynamicCapacity_), nullptr, GL_DYNAMIC_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), scratch_.data());
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(scratch_.size()));
  ++drawCalls_;
}

void SceneRenderer::DrawShadows() {
  // A soft round shadow on the ground under each cube.
  scratch_.clear();
  const glm::vec3 n{0, 1, 0};
  const glm::vec4 shade{0.12f, 0.12f, 0.3f, 0.22f};
  // Reads the list Render filled for this frame, so see-through cubes cast no shadow.
  for (const DrawItem& item : opaque_) {
    if (item.mesh != &cube_) continue;
    // The height comes from the cube itself, not from a floor: an unrotated unit cube centred at y
    // = 0.5 gets its shadow at y = -0.05.
    const glm::vec3 bottom = glm::vec3(item.model * glm::vec4(0, -0.5f, 0, 1)) - glm::vec3(0, 0.05f, 0);
    // Half the quad's side, from the larger horizontal scale. A unit cube gets r = 0.85, dark up
    // to about 0.47 from the centre and faded out at 0.85.
    const float r = 0.85f * std::max(glm::length(glm::vec3(item.model[0])), glm::length(glm::vec3(item.model[2])));
    const glm::vec3 a = bottom + glm::vec3(-r, 0, -r), b = bottom + glm::vec3(r, 0, -r);
    const glm::vec3 c = bottom + glm::vec3(r, 0, r), d = bottom + glm::vec3(-r, 0, r);
    scratch_.insert(scratch_.end(), {{a, n, {0, 0}, shade}, {b, n, {1, 0}, shade}, {c, n, {1, 1}, shade},
                                     {a, n, {0, 0}, shade}, {c, n, {1, 1}, shade}, {d, n, {0, 1}, shade}});
  }
  DrawSoftQuads();
}

// Keeps no particle state: every position, size and colour is computed afresh from the effect's
// age and a hash, so an effect looks the same at any frame rate.
void SceneRenderer::DrawParticles(Runtime& runtime, const glm::mat4& cameraWorld) {
  const glm::vec3 right = glm::normalize(glm::vec3(cameraWorld[0]));
  const glm::vec3 up = glm::normalize(glm::vec3(cameraWorld[1]));
  const double now = runtime.time().time;
  scratch_.clear();
  std::uint32_t effectIndex = 0;
  for (Object* object : runtime.Objects()) {
    // Counted before the skips, so an inactive object does not shift the seeds of those after it.
    ++effectIndex;
    if (object->IsDestroyed() || !object->activeInHierarchy()) continue;
    auto* effect = object->GetComponent<ParticleEffect>();
    // A negative play time counts as not playing, and a duration of zero would divide by zero
    // below.
    if (!effect || !effect->isActiveAndEnabled() || effect->lastPlayTime() < 0 || effect->duration <= 0) continue;
    const float age = static_cast<float>(now - effect->lastPlayTime());
    if (age < 0 || age >= effect->duration) continue;
    // Runs from 0 to just under 1. With speed 4 and duration 1, travel at u = 0.5 is 4 * 1 * 0.5 *
    // 0.75 = 1.5 of a final 2.
    const float u = age / effect->duration;
    const glm::vec3 origin = object->transform().WorldPosition();
    const glm::vec4 color{effect->color.r, effect->color.g, effect->color.b, effect->color.a};
    // The play count makes each replay scatter differently, while the seed stays fixed during one
    // play. Unsigned overflow simply wraps.
    const std::uint32_t seed = effectIndex * 7919U + static_cast<std::uint32_t>(effect->playCount()) * 104729U;
    // Out-quad travel: fast at first, settling by the end.
    const float travel = effect->speed * effect->duration * 0.5f * (1.0f - (1.0f - u) * (1.0f - u));
    for (int i = 0; i < effect->particles; ++i) {
      // Each particle uses the hashes of k, k + 1 and k + 2, hence the step of 3.
      const auto k = seed + static_cast<std::uint32_t>(i) * 3U;
      const float z = Hash01(k) * 2.0f - 1.0f;
      const float phi = Hash01(k + 1) * 6.2831853f;
      const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
      // Folds a random direction on the sphere upwards: z = 1 gives height 1, z = -1 gives 0.6, so
      // no particle starts downwards.
      const glm::vec3 dir{r * std::cos(phi), std::abs(z) * 0.8f + 0.2f * z, r * std::sin(phi)};
      const float spread = 0.6f + 0.4f * Hash01(k + 2);
      const glm::vec3 centre = origin + dir * travel * spread + glm::vec3(0, -0.8f * age * age, 0);
      // Uses the same hash as spread, so particles that fly farther are also larger. The size is
      // half the quad's side and shrinks towards half its start value.
      const float size = (0.09f + 0.07f * Hash01(k + 2)) * (1.0f - 0.5f * u);
      glm::vec4 c = color;
      c.a *= (1.0f - u) * (1.0f - u * 0.3f);
      const float shade = 0.85f + 0.3f * Hash01(k + 1);
      c = glm::vec4(glm::min(glm::vec3(c) * shade, glm::vec3(1.0f)), c.a);
      // Corners are offset along the camera's right and up axes, so each quad faces the viewer.
      const glm::vec3 a = centre + (-right - up) * size;
      const glm::vec3 b = centre + (right - up) * size;
      const glm::vec3 cc = centre + (right + up) * size;
      const glm::vec3 d = centre + (-right + up) * size;
      const glm::vec3 n{0, 0, 1};
      scratch_.push_back({a, n, {0, 0}, c});
      scratch_.push_back({b, n, {1, 0}, c});
      scratch_.push_back({cc, n, {1, 1}, c});
      scratch_.push_back({a, n, {0, 0}, c});
      scratch_.push_back({cc, n, {1, 1}, c});
      scratch_.push_back({d, n, {0, 1}, c});
    }
  }
  DrawSoftQuads();
}

void SceneRenderer::DrawSoftQuads() {
  if (scratch_.empty()) return;
  SetFlatUniforms(1.0f);
  DrawScratch();
  // Puts back the values the mesh passes use, so a soft pass does not affect what is drawn next.
  glUniform1f(u_.round, 0.0f);
  glUniform1f(u_.lit, 1.0f);
}

}  // namespace engine

/*
 * Composes projection and view into one matrix, which ProjectToScreen applies to turn world points
 * into pixels.
 */
#include "engine/window/CameraMath.h"

#include <glm/gtc/matrix_transform.hpp>

#include "engine/Object.h"

namespace engine {

glm::mat4 CameraViewMatrix(const Transform& camera) {
  // The flip of z turns the left-handed camera frame into OpenGL's.
  const glm::mat4 flip = glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, -1));
  // The flip comes after the inverse: a point 5 ahead of the camera goes from z = 5 to z = -5.
  return flip * glm::inverse(camera.WorldMatrix());
}

glm::mat4 CameraProjectionMatrix(float fieldOfViewDegrees, float aspect) {
  return glm::perspective(glm::radians(fieldOfViewDegrees), aspect > 0 ? aspect : 1.0f, kCameraNear, kCameraFar);
}

glm::mat4 CameraViewProjection(const Transform& camera, float fieldOfViewDegrees, glm::vec2 screen) {
  const float aspect = screen.y > 0 ? screen.x / screen.y : 1.0f;
  return CameraProjectionMatrix(fieldOfViewDegrees, aspect) * CameraViewMatrix(camera);
}

glm::vec3 ProjectToScreen(const glm::mat4& viewProjection, glm::vec3 world, glm::vec2 screen) {
  const glm::vec4 clip = viewProjection * glm::vec4(world, 1.0f);
  // A point level with the camera has no projection; returning here avoids the division by zero.
  if (clip.w == 0.0f) return {0, 0, 0};
  const glm::vec2 ndc = glm::vec2(clip) / clip.w;
  // On an 800 x 600 screen, ndc (0, 0) gives pixel (400, 300).
  return {(ndc.x * 0.5f + 0.5f) * screen.x, (0.5f - ndc.y * 0.5f) * screen.y, clip.w};
}

}  // namespace engine

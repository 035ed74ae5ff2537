#pragma once
// From the scene's left-handed world (x right, y up, z forward, a camera
// looking along its local +z) to OpenGL's clip space and to screen pixels.
#include <glm/glm.hpp>

namespace engine {

class Transform;

constexpr float kCameraNear = 0.1f;
constexpr float kCameraFar = 200.0f;

// World to view space of OpenGL (right-handed, looking along -z).
glm::mat4 CameraViewMatrix(const Transform& camera);
glm::mat4 CameraProjectionMatrix(float fieldOfViewDegrees, float aspect);
glm::mat4 CameraViewProjection(const Transform& camera, float fieldOfViewDegrees, glm::vec2 screen);

// Pixel position (top-left origin) of a world point; z is the clip depth
// (w), negative when the point is behind the camera.
glm::vec3 ProjectToScreen(const glm::mat4& viewProjection, glm::vec3 world, glm::vec2 screen);

}  // namespace engine

#pragma once
// Vectors, quaternions, colours and Euler angles in degrees.
// Euler angles are (x = pitch, y = yaw, z = roll), applied z, then x, then y.
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace engine {

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
  friend constexpr bool operator==(const Color&, const Color&) = default;
  constexpr Color WithAlpha(float alpha) const { return {r, g, b, alpha}; }
  static Color Lerp(const Color& from, const Color& to, float t);
};

glm::quat EulerToQuat(const glm::vec3& degrees);
// Angles in [0, 360).
glm::vec3 QuatToEuler(const glm::quat& rotation);
// Wraps an angle difference into [-180, 180).
float WrapDegrees(float degrees);

}  // namespace engine

/*
 * Blends colours and converts rotations between degrees and quaternions; EulerToQuat and
 * QuatToEuler share one axis order, so they must change together.
 */
#include "engine/Math.h"

#include <cmath>

namespace engine {

Color Color::Lerp(const Color& from, const Color& to, float t) {
  // from + (to - from) * 1 can round to something other than to. t is not clamped.
  if (t == 1.0f) return to;
  return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
          from.a + (to.a - from.a) * t};
}

namespace {
// angleAxis, without the sine and cosine of a zero angle (itself and 1).
glm::quat AxisTurn(float radians, const glm::vec3& axis) {
  return radians == 0.0f ? glm::quat(1.0f, axis * radians) : glm::angleAxis(radians, axis);
}
}  // namespace

glm::quat EulerToQuat(const glm::vec3& degrees) {
  const glm::vec3 r = glm::radians(degrees);
  const glm::quat qx = AxisTurn(r.x, glm::vec3(1, 0, 0));
  const glm::quat qy = AxisTurn(r.y, glm::vec3(0, 1, 0));
  const glm::quat qz = AxisTurn(r.z, glm::vec3(0, 0, 1));
  return qy * qx * qz;
}

namespace {
float Positive(float degrees) {
  float d = std::fmod(degrees, 360.0f);
  if (d < 0) d += 360.0f;
  // A tiny negative such as -1e-8 plus 360 rounds to 360.0f itself, which is outside the range.
  if (d >= 360.0f) d -= 360.0f;
  return d;
}
}  // namespace

glm::vec3 QuatToEuler(const glm::quat& rotation) {
  const glm::mat3 m = glm::mat3_cast(glm::normalize(rotation));
  // glm is column-major: m[col][row].
  const float m02 = m[2][0], m12 = m[2][1], m22 = m[2][2];
  const float m10 = m[0][1], m11 = m[1][1], m00 = m[0][0], m20 = m[0][2];
  float x, y, z;
  if (std::fabs(m12) < 0.99999f) {
    x = std::asin(-m12);
    y = std::atan2(m02, m22);
    z = std::atan2(m10, m11);
  } else {
    // At pitch 90 or -90, yaw and roll turn about the same axis, so yaw takes the whole turn.
    x = m12 < 0 ? glm::half_pi<float>() : -glm::half_pi<float>();
    y = std::atan2(-m20, m00);
    z = 0;
  }
  return {Positive(glm::degrees(x)), Positive(glm::degrees(y)), Positive(glm::degrees(z))};
}

// The shift by 180 lets one remainder do the work: 190 becomes 370, then 10, then -170.
float WrapDegrees(float degrees) {
  float d = std::fmod(degrees + 180.0f, 360.0f);
  if (d < 0) d += 360.0f;
  return d - 180.0f;
}

}  // namespace engine

// Euler angles, quaternions and angle wrapping.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/Math.h"

using namespace engine;

namespace {

struct EulerCase {
  glm::vec3 degrees;
};

class EulerRoundTrip : public ::testing::TestWithParam<EulerCase> {};

TEST_P(EulerRoundTrip, QuaternionGivesTheAnglesBack) {
  const glm::vec3 in = GetParam().degrees;
  const glm::vec3 out = QuatToEuler(EulerToQuat(in));
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_GE(out[axis], 0.0f);
    EXPECT_LT(out[axis], 360.0f);
    EXPECT_NEAR(WrapDegrees(out[axis] - in[axis]), 0.0f, 0.01f) << "axis " << axis;
  }
}

INSTANTIATE_TEST_SUITE_P(Angles, EulerRoundTrip,
                         ::testing::Values(EulerCase{{0, 0, 0}}, EulerCase{{0, -45, 0}}, EulerCase{{27.5f, -45, 0}},
                                           EulerCase{{0, -270, 0}}, EulerCase{{0, -180, 0}}, EulerCase{{10, 0, 0}},
                                           EulerCase{{-30, 120, 15}}, EulerCase{{45, 200, -60}},
                                           EulerCase{{0, 0, 90}}));

TEST(EulerOrder, RollThenPitchThenYaw) {
  // Yaw turns about the world's vertical axis after the pitch: a camera
  // pitched down and turned keeps looking down.
  const glm::quat q = EulerToQuat({30, 90, 0});
  const glm::vec3 forward = q * glm::vec3(0, 0, 1);
  EXPECT_NEAR(forward.y, -std::sin(glm::radians(30.0f)), 1e-5f);
  EXPECT_NEAR(forward.x, std::cos(glm::radians(30.0f)), 1e-5f);
  // Positive yaw turns +z towards +x.
  const glm::vec3 turned = EulerToQuat({0, 90, 0}) * glm::vec3(0, 0, 1);
  EXPECT_NEAR(turned.x, 1.0f, 1e-5f);
}

TEST(EulerOrder, ZeroAnglesTurnExactlyAsTheirAxisTurns) {
  // Zero angles of either sign give the same quaternion, down to the sign of
  // each zero, as the product of the three axis turns.
  const glm::vec3 cases[] = {{0, 0, 0}, {-0.0f, -0.0f, -0.0f}, {12, -0.0f, 0}, {0, -45, -0.0f}, {-0.0f, 0, 30}};
  for (const glm::vec3& degrees : cases) {
    const glm::vec3 r = glm::radians(degrees);
    const glm::quat expected = glm::angleAxis(r.y, glm::vec3(0, 1, 0)) * glm::angleAxis(r.x, glm::vec3(1, 0, 0)) *
                               glm::angleAxis(r.z, glm::vec3(0, 0, 1));
    const glm::quat got = EulerToQuat(degrees);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i], expected[i]) << i;
      EXPECT_EQ(std::signbit(got[i]), std::signbit(expected[i])) << i;
    }
  }
}

TEST(WrapDegreesTest, IntoPlusMinus180) {
  const std::pair<float, float> cases[] = {{0, 0},     {90, 90},    {-90, -90},  {270, -90}, {-270, 90},
                                           {360, 0},   {-360, 0},   {540, -180}, {190, -170}, {-190, 170},
                                           {179, 179}, {720.5f, 0.5f}};
  for (const auto& [in, out] : cases) EXPECT_NEAR(WrapDegrees(in), out, 1e-4f) << in;
}

TEST(ColorTest, LerpBlendsEveryChannel) {
  const Color a(0, 0.5f, 1, 0), b(1, 0.5f, 0, 1);
  EXPECT_EQ(Color::Lerp(a, b, 0), a);
  EXPECT_EQ(Color::Lerp(a, b, 1), b);
  EXPECT_EQ(Color::Lerp(a, b, 0.5f), Color(0.5f, 0.5f, 0.5f, 0.5f));
  EXPECT_EQ(a.WithAlpha(0.25f), Color(0, 0.5f, 1, 0.25f));
}

}  // namespace

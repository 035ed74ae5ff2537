// Tweens: eases, rotation by the shortest way, loops, delay, completion, kill,
// punch and shake, and targets that go away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/Harness.h"
#include "engine/Rendering.h"
#include "engine/Runtime.h"

using namespace engine;

namespace {

// Member order matters: the harness is built first because the references below it are taken from
// it in turn. Tests step time by hand at 60 frames per second, so half a second is 30 frames.
class TweenTest : public ::testing::Test {
 protected:
  Harness h;
  Runtime& rt = h.runtime();
  TweenManager& tweens = rt.tweens();
  Object& target = rt.CreateObject("target");
  long long Frame() const { return h.Time().frameCount; }
};

// Gives the unsigned angle in degrees between two rotations. A quaternion and its negative are the
// same rotation, hence the absolute value; the cap at 1 keeps rounding from pushing acos out of
// its domain. The dot product holds the cosine of half the angle: for a quarter turn it is about
// 0.7071, acos gives 45 degrees, and doubling gives 90.
float AngleBetween(const glm::quat& a, const glm::quat& b) {
  const float d = std::min(1.0f, std::fabs(glm::dot(glm::normalize(a), glm::normalize(b))));
  return glm::degrees(2.0f * std::acos(d));
}

// ------------------------------------------------------------------- eases

struct EaseCase {
  const char* name;
  Ease ease;
  float atHalf;  // Penner's value at t = 0.5
};

class EaseEnds : public ::testing::TestWithParam<EaseCase> {};

TEST_P(EaseEnds, StartAtZeroEndAtOneAndMatchPennerAtHalf) {
  const auto& param = GetParam();
  EXPECT_NEAR(Evaluate(param.ease, 0.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(Evaluate(param.ease, 1.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(Evaluate(param.ease, 0.5f), param.atHalf, 1e-4f);

  // A tween with the ease lands exactly on its end value.
  Harness h;
  Object& object = h.runtime().CreateObject("o");
  h.runtime().tweens().LocalMove(object, {3, -2, 7}, 0.25f).SetEase(param.ease);
  h.StepSeconds(0.25);
  // Compared exactly, so an end value that is merely interpolated close to the target would fail.
  EXPECT_EQ(object.transform().localPosition, glm::vec3(3, -2, 7));
}

// The out eases follow from what is left at half time: 1 - 0.5^2 = 0.75 and 1 - 0.5^4 = 0.9375.
// InBack is OutBack mirrored, so their two values add up to 1.
INSTANTIATE_TEST_SUITE_P(Penner, EaseEnds,
                         ::testing::Values(EaseCase{"Linear", Ease::Linear, 0.5f},
                                           EaseCase{"OutQuad", Ease::OutQuad, 0.75f},
                                           EaseCase{"OutQuart", Ease::OutQuart, 0.9375f},
                                           EaseCase{"OutBack", Ease::OutBack, 1.0876975f},
                                           EaseCase{"InBack", Ease::InBack, -0.0876975f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EaseShape, BackEasesOvershootAndQuadraticOnesDoNot) {
  float outBackMax = 0, inBackMin = 0;
  float lastQuad = 0, lastQuart = 0;
  for (int i = 0; i <= 1000; ++i) {
    // Dividing the index, instead of adding up steps, makes the last sample exactly 1.
    const float t = static_cast<float>(i) / 1000.0f;
    outBackMax = std::max(outBackMax, Evaluate(Ease::OutBack, t));
    inBackMin = std::min(inBackMin, Evaluate(Ease::InBack, t));
    const float quad = Evaluate(Ease::OutQuad, t), quart = Evaluate(Ease::OutQuart, t);
    EXPECT_GE(quad, lastQuad);
    EXPECT_GE(quart, lastQuart);
    EXPECT_LE(quad, 1.0f);
    EXPECT_LE(quart, 1.0f);
    lastQuad = quad;
    lastQuart = quart;
  }
  EXPECT_NEAR(outBackMax, 1.1, 0.01);  // the classic 10 % overshoot
  EXPECT_NEAR(inBackMin, -0.1, 0.01);
}

TEST_F(TweenTest, DefaultEaseIsOutQuad) {
  // Starting from zero and scaling to one makes the scale read back equal to the eased fraction.
  // At half time that is 0.75 for OutQuad, where a linear ease would give 0.5.
  target.transform().localScale = glm::vec3(0);
  tweens.Scale(target, 1.0f, 1.0f);
  h.StepSeconds(0.5);
  EXPECT_NEAR(target.transform().localScale.x, 0.75f, 1e-4f);
}

// ------------------------------------------------------------ shortest way

struct TurnCase {
  const char* name;
  float fromYaw, toYaw;
  float turn;    // degrees turned in all
  float midYaw;  // yaw half-way, in [0, 360)
};

// The fixture already derives from the gtest base class, so the parameter comes through
// WithParamInterface. TestWithParam would bring in that base a second time.
class ShortestWay : public TweenTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(ShortestWay, TurnsAtMostHalfAround) {
  const auto& param = GetParam();
  target.transform().SetLocalEulerAngles({0, param.fromYaw, 0});
  const glm::quat start = target.transform().localRotation;
  tweens.LocalRotate(target, {0, param.toYaw, 0}, 1.0f).SetEase(Ease::Linear);
  h.StepSeconds(0.5);
  // The difference is wrapped before comparing, so that a yaw of 359.99 counts as close to 0 in
  // the cases that cross zero. This check also fixes the direction, which the unsigned angle below
  // cannot tell.
  EXPECT_NEAR(WrapDegrees(target.transform().localEulerAngles().y - param.midYaw), 0.0f, 0.05f);
  EXPECT_NEAR(AngleBetween(start, target.transform().localRotation), param.turn / 2, 0.05f);
  h.StepSeconds(0.5);
  EXPECT_NEAR(AngleBetween(start, target.transform().localRotation), param.turn, 0.05f);
  // Compares rotations and not yaw numbers, because -270 and 90 name the same end position.
  EXPECT_NEAR(AngleBetween(EulerToQuat({0, param.toYaw, 0}), target.transform().localRotation), 0.0f, 0.05f);
}

// A yaw of -270 equals 90, so turning to 0 takes 90 degrees by way of 45, not 270. From 350 to 10
// the short way is 20 degrees through 0.
INSTANTIATE_TEST_SUITE_P(Yaws, ShortestWay,
                         ::testing::Values(TurnCase{"Minus270ToZero", -270, 0, 90, 45},
                                           TurnCase{"ZeroToMinus270", 0, -270, 90, 45},
                                           TurnCase{"ZeroToMinus90", 0, -90, 90, 315},
                                           TurnCase{"Minus180ToMinus270", -180, -270, 90, 135},
                                           TurnCase{"Minus90ToMinus180", -90, -180, 90, 225},
                                           TurnCase{"AcrossZero", 350, 10, 20, 0},
                                           TurnCase{"AcrossZeroBack", 10, 350, 20, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TweenTest, PitchSwingKeepsTheYaw) {
  target.transform().SetLocalEulerAngles({0, -45, 0});
  tweens.LocalRotate(target, {27.5f, -45, 0}, 2.0f).SetEase(Ease::Linear);
  for (int i = 0; i < 120; ++i) {
    h.StepFrames(1);
    const glm::vec3 e = target.transform().localEulerAngles();
    // A yaw of -45 reads back as 315. Yaw and roll are checked on every frame, since a poor path
    // between the two rotations could drift midway and still end correctly.
    ASSERT_NEAR(WrapDegrees(e.y - 315.0f), 0.0f, 0.05f) << "frame " << i;
    ASSERT_NEAR(WrapDegrees(e.z), 0.0f, 0.05f);
    // Sample i is taken after i + 1 of the 120 frames, so the first one expects 27.5 / 120, about
    // 0.23 degrees.
    ASSERT_NEAR(e.x, 27.5f * static_cast<float>(i + 1) / 120.0f, 0.05f);
  }
}

TEST_F(TweenTest, NewTurnStartsFromThePresentRotation) {
  target.transform().SetLocalEulerAngles({0, 0, 0});
  tweens.LocalRotate(target, {0, -90, 0}, 1.0f).SetEase(Ease::Linear);
  h.StepSeconds(0.5);  // at yaw -45
  tweens.Kill(target);
  tweens.LocalRotate(target, {0, 0, 0}, 1.0f).SetEase(Ease::Linear);
  h.StepSeconds(0.5);
  // The second turn runs from -45 to 0 and is half done at -22.5. Had it started from the old goal
  // of -90, the yaw would be -45 here.
  EXPECT_NEAR(WrapDegrees(target.transform().localEulerAngles().y + 22.5f), 0.0f, 0.05f);
}

// -------------------------------------------------------------------- loops

TEST_F(TweenTest, YoyoAlphaLoopGoesOutAndBack) {
  auto& text = rt.CreateObject("text").AddComponent<UIText>();
  text.color = Color(1, 1, 1, 1);
  int completions = 0;
  long long completedOn = -1;
  // The duration is that of one pass, so two passes take 120 frames, and the completion belongs to
  // the whole run and not to each pass.
  tweens.UIFade(text, 0.0f, 1.0f).SetLoops(2, LoopType::Yoyo).SetEase(Ease::Linear).OnComplete([&] {
    ++completions;
    completedOn = Frame();
  });
  struct Sample {
    int frames;
    float alpha;
  };
  int at = 0;
  for (const Sample& s : {Sample{30, 0.5f}, Sample{60, 0.0f}, Sample{90, 0.5f}, Sample{120, 1.0f}}) {
    // Sample frames count from the start of the tween; subtracting those already stepped turns
    // them into the frames still to go.
    h.StepFrames(s.frames - at);
    at = s.frames;
    EXPECT_NEAR(text.color.a, s.alpha, 1e-4f) << "after " << s.frames << " frames";
    EXPECT_EQ(text.color.r, 1.0f);
  }
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(completedOn, 120);
  h.StepFrames(30);
  EXPECT_EQ(text.color.a, 1.0f);
  EXPECT_EQ(completions, 1);
}

TEST_F(TweenTest, YoyoPassRetracesTheForwardPassInTime) {
  auto& text = rt.CreateObject("text").AddComponent<UIText>();
  text.color.a = 1;
  // On the way back the eased curve is run backwards in time. With OutQuad the alpha is 0.25 at
  // frame 30 and again at frame 90; easing the return afresh would give 0.75 there.
  tweens.UIFade(text, 0.0f, 1.0f).SetLoops(-1, LoopType::Yoyo);  // default ease
  std::vector<float> alpha;
  for (int i = 0; i < 120; ++i) {
    h.StepFrames(1);
    // Entry i holds the alpha after frame i + 1, so the turn at frame 60 sits at index 59 and the
    // end of the second pass at 119.
    alpha.push_back(text.color.a);
  }
  // Frame 60 is the turn: 60 - k and 60 + k show the same alpha.
  for (int k = 1; k < 60; ++k) EXPECT_NEAR(alpha[59 - k], alpha[59 + k], 1e-4f) << k;
  EXPECT_NEAR(alpha[59], 0.0f, 1e-5f);
  EXPECT_NEAR(alpha[119], 1.0f, 1e-5f);
}

TEST_F(TweenTest, EndlessYoyoNeverCompletes) {
  auto& text = rt.CreateObject("text").AddComponent<UIText>();
  text.color.a = 1;
  bool completed = false;
  tweens.UIFade(text, 0.0f, 1.0f).SetLoops(-1, LoopType::Yoyo).OnComplete([&] { completed = true; });
  for (int second = 1; second <= 10; ++second) {
    h.StepSeconds(1);
    // Each pass lasts one second, so odd seconds end faded out and even ones back at full alpha.
    EXPECT_NEAR(text.color.a, second % 2 == 1 ? 0.0f : 1.0f, 1e-4f) << second;
  }
  EXPECT_FALSE(completed);
  EXPECT_EQ(tweens.CountFor(&text), 1);
}

TEST_F(TweenTest, FourYoyoPassesOfColourEndTransparent) {
  auto& hint = rt.CreateObject("hint").AddComponent<UIText>();
  const Color white(1, 1, 1, 1);
  hint.color = white.WithAlpha(0);
  bool done = false;
  tweens.UIColor(hint, white, 0.5f).SetLoops(4, LoopType::Yoyo).OnComplete([&] { done = true; });
  // An even number of passes ends where it began, so the hint finishes transparent although the
  // tween's goal is opaque white.
  const float expected[] = {1, 0, 1, 0};
  for (float alpha : expected) {
    // Checked before each step, the last included, so a completion fired at the end of an earlier
    // pass is caught.
    EXPECT_FALSE(done);
    h.StepSeconds(0.5);
    EXPECT_NEAR(hint.color.a, alpha, 1e-5f);
  }
  EXPECT_TRUE(done);
}

TEST_F(TweenTest, RestartLoopsBeginEachPassFromTheStart) {
  long long completedOn = -1;
  tweens.LocalMoveX(target, 1.0f, 0.5f).SetLoops(3).SetEase(Ease::Linear).OnComplete([&] { completedOn = Frame(); });
  h.StepFrames(15);
  EXPECT_NEAR(target.transform().localPosition.x, 0.5f, 1e-4f);
  h.StepFrames(30);
  // Frame 45 is the middle of the second 30-frame pass. A value of 0.5 and not 1.5 shows that
  // passes do not add up.
  EXPECT_NEAR(target.transform().localPosition.x, 0.5f, 1e-4f);
  h.StepFrames(45);
  EXPECT_EQ(target.transform().localPosition.x, 1.0f);
  EXPECT_EQ(completedOn, 90);
}

// ------------------------------------------------- delay, completion, timing

TEST_F(TweenTest, DelayWaitsAndTakesTheStartValueWhenItStarts) {
  long long completedOn = -1;
  tweens.Scale(target, 2.0f, 1.0f).SetDelay(0.5f).SetEase(Ease::Linear).OnComplete([&] { completedOn = Frame(); });
  h.StepSeconds(0.25);
  EXPECT_EQ(target.transform().localScale, glm::vec3(1));
  // Changed while the delay is still running. The start value is read when the delay ends, so
  // half-way from 4 to 2 is 3; a value taken at creation would give 1.5.
  target.transform().localScale = glm::vec3(4);
  h.StepSeconds(0.25 + 0.5);
  EXPECT_NEAR(target.transform().localScale.x, 3.0f, 1e-4f);
  h.StepSeconds(0.5);
  EXPECT_EQ(target.transform().localScale, glm::vec3(2));
  // The delay's 30 frames and the tween's 60 add up to 90.
  EXPECT_EQ(completedOn, 90);
}

TEST_F(TweenTest, CompletionRunsOnceAfterTheEndValue) {
  int calls = 0;
  glm::vec3 seen{0};
  tweens.LocalMove(target, {1, 2, 3}, 0.5f).OnComplete([&] {
    ++calls;
    seen = target.transform().localPosition;
  });
  h.StepSeconds(2);
  EXPECT_EQ(calls, 1);
  // The callback reads the transform itself, which proves that the end value is written before
  // completion is reported.
  EXPECT_EQ(seen, glm::vec3(1, 2, 3));
  EXPECT_EQ(tweens.ActiveCount(), 0);
}

TEST_F(TweenTest, ChainedMovesLoseNoFrame) {
  // Two moves of 1.5 s chained by completion arrive 3 s after the first began.
  target.transform().localPosition = {1, 2, 10};
  long long arrivedOn = -1;
  // Beginning on a frame other than zero makes the arrival count relative to the start.
  h.StepFrames(7);
  const long long start = Frame();
  tweens.LocalMoveZ(target, 5.0f, 1.5f).SetEase(Ease::OutBack).OnComplete([&] {
    EXPECT_EQ(target.transform().localPosition.z, 5.0f);
    // The second move is created inside the first one's completion callback. Each takes 90 frames,
    // so one frame lost at the handover would make the total 181.
    tweens.LocalMoveZ(target, 0.0f, 1.5f).SetEase(Ease::InBack).OnComplete([&] { arrivedOn = Frame(); });
  });
  h.StepSeconds(4);
  EXPECT_EQ(arrivedOn - start, 180);
  EXPECT_EQ(target.transform().localPosition, glm::vec3(1, 2, 0)) << "x and y stay where they were";
}

// ---------------------------------------------------------------------- kill

enum class KillBy { ObjectRef, ObjectPtr, TransformPtr };

class KillTest : public TweenTest, public ::testing::WithParamInterface<KillBy> {};

TEST_P(KillTest, LeavesTheTargetWhereItIsAndFiresNoCompletion) {
  Object& bystander = rt.CreateObject("bystander");
  bool completed = false;
  bool bystanderDone = false;
  tweens.LocalMove(target, {10, 0, 0}, 1.0f).SetEase(Ease::Linear).OnComplete([&] { completed = true; });
  tweens.Scale(target, 3.0f, 1.0f).OnComplete([&] { completed = true; });
  // The bystander runs the same kind of move, so a kill that took more than the target's own
  // tweens would leave it unfinished.
  tweens.LocalMove(bystander, {10, 0, 0}, 1.0f).OnComplete([&] { bystanderDone = true; });
  h.StepFrames(30);
  const glm::vec3 position = target.transform().localPosition;
  const glm::vec3 scale = target.transform().localScale;
  EXPECT_NEAR(position.x, 5.0f, 1e-4f);

  int killed = 0;
  // All three forms lead to the same key, so each has to end both the move and the scale.
  switch (GetParam()) {
    case KillBy::ObjectRef: killed = tweens.Kill(target); break;
    case KillBy::ObjectPtr: killed = tweens.Kill(&target); break;
    case KillBy::TransformPtr: killed = tweens.Kill(&target.transform()); break;
  }
  EXPECT_EQ(killed, 2);
  h.StepSeconds(2);
  EXPECT_EQ(target.transform().localPosition, position);
  EXPECT_EQ(target.transform().localScale, scale);
  EXPECT_FALSE(completed);
  EXPECT_TRUE(bystanderDone);
  EXPECT_EQ(tweens.CountFor(target), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, KillTest, ::testing::Values(KillBy::ObjectRef, KillBy::ObjectPtr, KillBy::TransformPtr));

TEST_F(TweenTest, KillOfUiAndMaterialTweensTakesTheirOwnKeys) {
  auto& text = rt.CreateObject("text").AddComponent<UIText>();
  UIText* textPtr = &text;
  auto material = std::make_shared<Material>();
  material->color = Color(0, 0, 0);
  bool completed = false;
  tweens.UIFade(text, 0.0f, 1.0f).OnComplete([&] { completed = true; });
  tweens.MaterialColor(material, Color(1, 1, 1), 1.0f).OnComplete([&] { completed = true; });
  // At 10 of 60 frames both values are part of the way, so a kill that jumped to the end or back
  // to the start would show.
  h.StepFrames(10);
  EXPECT_EQ(tweens.Kill(text.gameObject()), 0) << "the object's key is its transform";
  EXPECT_EQ(tweens.Kill(textPtr), 1);
  // The material is its own key, and the component is the key for the fade. Killing one leaves the
  // other running, which is why each call counts 1.
  EXPECT_EQ(tweens.Kill(material), 1);
  const float alpha = text.color.a;
  const Color colour = material->color;
  h.StepSeconds(2);
  EXPECT_EQ(text.color.a, alpha);
  EXPECT_EQ(material->color, colour);
  EXPECT_FALSE(completed);
}

TEST_F(TweenTest, KillFromACompletionStopsTheOtherTweensOfTheTarget) {
  bool otherCompleted = false;
  // Kills while the manager is in the middle of completing a tween of the same target. The move
  // still has half its second to go and must end without its callback, while the finished scale
  // keeps its end value.
  tweens.Scale(target, 2.0f, 0.5f).OnComplete([&] { tweens.Kill(target); });
  tweens.LocalMove(target, {1, 1, 1}, 1.0f).OnComplete([&] { otherCompleted = true; });
  h.StepSeconds(2);
  EXPECT_FALSE(otherCompleted);
  EXPECT_EQ(target.transform().localScale, glm::vec3(2));
}

// ------------------------------------------------------------- gone targets

enum class Gone { Destroyed, DestroyedAtOnce, LinkDestroyed };

class GoneTarget : public TweenTest, public ::testing::WithParamInterface<Gone> {};

TEST_P(GoneTarget, TweenEndsSilently) {
  Object& figure = rt.CreateObject("figure");
  auto& lane = rt.CreateObject("lane").AddComponent<Camera>();
  bool completed = false;
  auto tween = tweens.LocalMoveZ(figure, 0.0f, 1.0f).OnComplete([&] { completed = true; });
  // The link ties the tween's life to another object: the figure stays alive and the lane is what
  // goes.
  if (GetParam() == Gone::LinkDestroyed) tween.SetLink(lane);
  // Moved before the first step, so the tween starts from 4 and has some way to go to reach 0.
  figure.transform().localPosition.z = 4;
  h.StepFrames(10);
  // Read before anything is destroyed, because in two of the three cases the figure cannot be
  // touched afterwards.
  const float z = figure.transform().localPosition.z;
  switch (GetParam()) {
    case Gone::Destroyed: rt.Destroy(figure); break;
    case Gone::DestroyedAtOnce: rt.DestroyImmediate(figure); break;
    case Gone::LinkDestroyed: rt.Destroy(lane.gameObject()); break;
  }
  h.StepSeconds(2);
  EXPECT_FALSE(completed);
  EXPECT_FALSE(tween.IsActive());
  EXPECT_EQ(tweens.ActiveCount(), 0);
  // The figure outlives the tween in the link case alone, where it has to stay at the height it
  // had reached.
  if (GetParam() == Gone::LinkDestroyed) {
    EXPECT_EQ(figure.transform().localPosition.z, z);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, GoneTarget, ::testing::Values(Gone::Destroyed, Gone::DestroyedAtOnce, Gone::LinkDestroyed));

TEST_F(TweenTest, UiAndMaterialTargetsThatGoEndSilently) {
  auto& text = rt.CreateObject("text").AddComponent<UIText>();
  auto material = std::make_shared<Material>();
  int completions = 0;
  tweens.UIColor(text, Color(0, 0, 0), 1.0f).OnComplete([&] { ++completions; });
  tweens.MaterialColor(material, Color(0, 0, 0), 1.0f).OnComplete([&] { ++completions; });
  h.StepFrames(5);
  rt.Destroy(text);
  // Drops the test's hold on the material. Were the tween an owner too, the material would live on
  // and the completion would be counted.
  material.reset();
  h.StepSeconds(2);
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(tweens.ActiveCount(), 0);
}

TEST_F(TweenTest, MaterialColourReachesEveryRendererSharingIt) {
  auto shared = std::make_shared<Material>();
  shared->color = Color(1, 1, 1);
  auto& a = rt.CreateObject("a").AddComponent<MeshRenderer>();
  auto& b = rt.CreateObject("b").AddComponent<MeshRenderer>();
  a.SetMaterial(shared);
  b.SetMaterial(shared);
  tweens.MaterialColor(shared, Color(1, 0, 0), 0.25f);
  tweens.MaterialColor(shared, Color(0, 0, 1), 0.5f);  // both run; the later one ends later
  // The red tween ends here. The blue one runs on alone and writes the last colour, so both
  // renderers end exactly blue through the material they share.
  h.StepSeconds(0.25);
  h.StepSeconds(0.25);
  EXPECT_EQ(a.sharedMaterial->color, Color(0, 0, 1));
  EXPECT_EQ(b.sharedMaterial->color, Color(0, 0, 1));
}

// ----------------------------------------------------------- punch and shake

struct PunchCase {
  const char* name;
  float elasticity;
  float minOffset;  // lowest pitch offset reached
};

class Punch : public TweenTest, public ::testing::WithParamInterface<PunchCase> {};

TEST_P(Punch, SwingsDecayAndReturnToTheStart) {
  target.transform().SetLocalEulerAngles({0, -90, 0});
  const glm::quat start = target.transform().localRotation;
  bool completed = false;
  tweens.PunchRotation(target, {10, 0, 0}, 0.5f, 10, GetParam().elasticity).OnComplete([&] { completed = true; });
  std::vector<float> pitch;
  for (int i = 0; i < 30; ++i) {
    h.StepFrames(1);
    // Takes the starting rotation out, leaving the punch in the target's own axes. Pitch can then
    // be read as a plain offset although the target is turned by -90 in yaw.
    const glm::quat offset = glm::inverse(start) * target.transform().localRotation;
    pitch.push_back(WrapDegrees(QuatToEuler(offset).x));
  }
  EXPECT_TRUE(completed);
  EXPECT_NEAR(AngleBetween(start, target.transform().localRotation), 0.0f, 1e-3f);
  const auto [low, high] = std::minmax_element(pitch.begin(), pitch.end());
  EXPECT_GT(*high, 5.0f);
  EXPECT_LE(*high, 10.0f + 1e-3f);
  // The wide tolerance allows for peaks that fall between two frames. Full elasticity has to swing
  // well past the start to the other side, while zero elasticity must stay near it.
  EXPECT_NEAR(*low, GetParam().minOffset, 2.5f);
  // Early swings are wider than late ones.
  const float early = *std::max_element(pitch.begin(), pitch.begin() + 10, [](float a, float b) {
    return std::fabs(a) < std::fabs(b);
  });
  const float late = *std::max_element(pitch.begin() + 20, pitch.end(), [](float a, float b) {
    return std::fabs(a) < std::fabs(b);
  });
  // Compares the widest swing, by absolute value, of the first ten frames with that of the last
  // ten.
  EXPECT_GT(std::fabs(early), 2 * std::fabs(late));
}

INSTANTIATE_TEST_SUITE_P(Elasticity, Punch,
                         ::testing::Values(PunchCase{"Full", 1.0f, -8.0f}, PunchCase{"None", 0.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TweenTest, PunchSwingsVibratoTimesPerSecond) {
  tweens.PunchRotation(target, {10, 0, 0}, 1.0f, 10, 1.0f).SetEase(Ease::Linear);
  int crossings = 0;
  float last = 0;
  for (int i = 0; i < 240; ++i) {
    h.runtime().Step();
    const float x = WrapDegrees(target.transform().localEulerAngles().x);
    // Counts a change of side once the pitch is clearly past zero. Readings within 0.01 leave the
    // last clear side as it was, so 3, 0.005, -2 counts as one crossing.
    if ((last > 0.01f && x < -0.01f) || (last < -0.01f && x > 0.01f)) ++crossings;
    if (std::fabs(x) > 0.01f) last = x;
  }
  // Ten swings: about twenty sign changes.
  EXPECT_GE(crossings, 17);
  // Ten full swings are twenty half-swings with nineteen changes of side between them, which lies
  // inside the accepted range.
  EXPECT_LE(crossings, 20);
}

struct ShakeCase {
  const char* name;
  bool fadeOut;
};

class Shake : public TweenTest, public ::testing::WithParamInterface<ShakeCase> {};

TEST_P(Shake, StaysWithinStrengthAndReturnsToTheStart) {
  const glm::vec3 start{0.3f, 1.6f, -2.2f};
  target.transform().localPosition = start;
  tweens.ShakePosition(target, 1.0f, 0.15f, 50, 90, false, GetParam().fadeOut);
  std::vector<float> offsets;
  bool fractional = false;
  for (int i = 0; i < 60; ++i) {
    h.StepFrames(1);
    const glm::vec3 p = target.transform().localPosition;
    offsets.push_back(glm::length(p - start));
    if (std::fabs(p.x - std::round(p.x)) > 1e-4f) fractional = true;
  }
  EXPECT_EQ(target.transform().localPosition, start);
  EXPECT_TRUE(fractional) << "no snapping to whole units";
  EXPECT_LE(*std::max_element(offsets.begin(), offsets.end()), 0.15f + 1e-4f);
  // The lower bound makes a shake that hardly moves the target fail, which the upper bound alone
  // would let through.
  EXPECT_GT(*std::max_element(offsets.begin(), offsets.end()), 0.05f);
  const float early = *std::max_element(offsets.begin(), offsets.begin() + 15);
  // Leaves out the final frame, where the target is back at its start and the offset is zero.
  const float late = *std::max_element(offsets.begin() + 45, offsets.end() - 1);
  // Fading has to bring the last quarter below half the early strength; without it the shake must
  // still be above that half near the end.
  if (GetParam().fadeOut) {
    EXPECT_LT(late, early * 0.5f);
  } else {
    EXPECT_GT(late, early * 0.5f);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Shake, ::testing::Values(ShakeCase{"FadeOut", true}, ShakeCase{"Steady", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TweenTest, SnappingShakeLandsOnWholeUnits) {
  target.transform().localPosition = {1, 2, 3};
  tweens.ShakePosition(target, 1.0f, 3.0f, 20, 90, true, false);
  // Stops one frame short of the 60-frame shake, so these checks cover the shaking itself and the
  // last step checks the return.
  for (int i = 0; i < 59; ++i) {
    h.StepFrames(1);
    const glm::vec3 p = target.transform().localPosition;
    // Exact equality with the rounded position means that all three axes are on whole units.
    ASSERT_EQ(p, glm::round(p)) << "frame " << i;
  }
  h.StepFrames(1);
  EXPECT_EQ(target.transform().localPosition, glm::vec3(1, 2, 3));
}

}  // namespace

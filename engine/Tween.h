#pragma once
// Tweens: a value of a target animated over a duration of game time with an
// ease, a start delay, loops and a completion callback. Tweens are kept per
// target; Kill stops all of a target's tweens where they are, without
// completing them. A tween whose target is gone ends silently.
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/Math.h"

namespace engine {

class Object;
class UIElement;
struct Material;

enum class Ease { Linear, OutQuad, OutQuart, OutBack, InBack };
// Penner's equations; t in [0, 1].
float Evaluate(Ease ease, float t);

enum class LoopType { Restart, Yoyo };

class TweenManager;

struct TweenState {
  const void* target = nullptr;
  std::weak_ptr<const void> lifetime;
  std::function<bool()> alive;  // extra liveness check (destroy pending)
  double duration = 0;
  double delay = 0;
  Ease ease = Ease::OutQuad;
  int loops = 1;  // -1 = endless
  LoopType loopType = LoopType::Restart;
  std::function<void()> onComplete;
  std::function<void()> begin;         // captures start values when the tween starts
  std::function<void(float)> apply;    // eased progress
  double created = 0;
  bool started = false;
  bool killed = false;
};

// Settings of a tween just created.
class Tween {
 public:
  explicit Tween(std::shared_ptr<TweenState> state) : state_(std::move(state)) {}
  Tween& SetEase(Ease ease);
  Tween& SetDelay(float seconds);
  Tween& SetLoops(int loops, LoopType type = LoopType::Restart);
  Tween& OnComplete(std::function<void()> callback);
  bool IsActive() const { return !state_->killed; }

 private:
  std::shared_ptr<TweenState> state_;
};

class TweenManager {
 public:
  explicit TweenManager(std::function<double()> now) : now_(std::move(now)) {}

  Tween LocalMove(Object& target, const glm::vec3& to, float duration);
  Tween LocalMoveZ(Object& target, float to, float duration);
  // Rotates by the shortest way on each Euler axis.
  Tween LocalRotate(Object& target, const glm::vec3& toDegrees, float duration);
  Tween Scale(Object& target, float to, float duration);
  // A decaying swing of vibrato swings per second around the start rotation.
  Tween PunchRotation(Object& target, const glm::vec3& punchDegrees, float duration, int vibrato,
                      float elasticity);
  Tween ShakePosition(Object& target, float duration, float strength, int vibrato, float randomness,
                      bool snapping, bool fadeOut);
  Tween MaterialColor(const std::shared_ptr<Material>& material, const Color& to, float duration);
  Tween UIColor(UIElement& target, const Color& to, float duration);
  Tween UIFade(UIElement& target, float toAlpha, float duration);

  // Stops every tween of the target where it is; no completion runs.
  int Kill(const void* target);
  int Kill(Object& target);
  int CountFor(const void* target) const;
  int ActiveCount() const;

  void Update();

 private:
  Tween Add(const void* target, std::weak_ptr<const void> lifetime, std::function<bool()> alive,
            double duration, std::function<void()> begin, std::function<void(float)> apply);
  Tween AddOnObject(Object& target, double duration, std::function<void()> begin,
                    std::function<void(float)> apply);

  std::function<double()> now_;
  std::vector<std::shared_ptr<TweenState>> tweens_;
  std::mt19937 shakeRandom_{0x5eedu};
};

}  // namespace engine

#pragma once
// Tweens: a value of a target animated over a duration of game time with an
// ease, a start delay, loops and a completion callback. Tweens are kept per
// target; Kill stops all of a target's tweens where they are, without
// completing them. A tween whose target (or linked owner) is gone ends
// silently. Start values are taken when the tween starts, after its delay; a
// yo-yo pass plays the forward pass backwards in time.
//
// Index: eases and loops (Ease, Evaluate, LoopType); one tween's state and
// settings (TweenState, Tween); making, killing and running tweens
// (TweenManager).
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "engine/Math.h"

namespace engine {

class Component;
class Object;
class Transform;
class UIElement;
struct Material;

enum class Ease { Linear, OutQuad, OutQuart, OutBack, InBack };
// Penner's equations; t in [0, 1].
float Evaluate(Ease ease, float t);

enum class LoopType { Restart, Yoyo };

class TweenManager;

// What a tween depends on: alive while its lifetime lasts and, for an object
// or a component, until its destroy is asked for. Owners are released on the
// main thread only, so the check takes no reference.
struct TweenLiveness {
  std::weak_ptr<const void> lifetime;
  const Object* object = nullptr;
  const Component* component = nullptr;
  bool Alive() const;
};

struct TweenState {
  const void* target = nullptr;
  TweenLiveness life;  // of the target
  std::optional<TweenLiveness> link;  // SetLink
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
  // Ends the tween silently (no completion) once owner is destroyed, for
  // callbacks that use the owner while the target outlives it.
  Tween& SetLink(const Component& owner);
  Tween& SetLink(const Object& owner);
  bool IsActive() const { return !state_->killed; }

 private:
  std::shared_ptr<TweenState> state_;
};

class TweenManager {
 public:
  // now: the moment new tweens start from. runAt: runs a completion callback
  // with that moment set to the tween's exact end, so chained work keeps time.
  explicit TweenManager(std::function<double()> now,
                        std::function<void(double, const std::function<void()>&)> runAt = {})
      : now_(std::move(now)), runAt_(std::move(runAt)) {}

  Tween LocalMove(Object& target, const glm::vec3& to, float duration);
  // One axis of the local position; the other two stay free.
  Tween LocalMoveX(Object& target, float to, float duration);
  Tween LocalMoveY(Object& target, float to, float duration);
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

  // Stops every tween of the target where it is; no completion runs. An
  // object's target is its transform; UI and material tweens are keyed by the
  // element and the material.
  int Kill(const void* target);
  int Kill(Object& target);
  int Kill(Object* target);
  int Kill(const UIElement& target);
  int Kill(const UIElement* target);
  int Kill(const std::shared_ptr<Material>& target);
  int CountFor(const void* target) const;
  int CountFor(Object& target) const;
  int ActiveCount() const;

  void Update();

 private:
  Tween Add(const void* target, TweenLiveness life, double duration, std::function<void()> begin, std::function<void(float)> apply);
  Tween AddOnObject(Object& target, double duration, std::function<void()> begin,
                    std::function<void(float)> apply);
  Tween MoveAxis(Object& target, int axis, float to, float duration);

  std::function<double()> now_;
  std::function<void(double, const std::function<void()>&)> runAt_;
  std::vector<std::shared_ptr<TweenState>> tweens_;
  bool ended_ = false;  // a tween has ended since tweens_ was last swept
  std::mt19937 shakeRandom_{0x5eedu};
};

}  // namespace engine

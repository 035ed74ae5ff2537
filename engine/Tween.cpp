/*
 * Animates positions, rotations, scales and colours over time. Each factory method stores a shared
 * state with two callbacks: begin reads the starting value and apply writes the value for an eased
 * progress. Update drives every state from the clock: it waits out the delay, calls begin once,
 * then apply on each pass until the loops are used up. States are keyed by the address of what
 * they change, which is how Kill and CountFor find them. Ending a tween only marks it; Update
 * removes marked states after its pass.
 */
#include "engine/Tween.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/Component.h"
#include "engine/Log.h"
#include "engine/Object.h"
#include "engine/Rendering.h"

namespace engine {

namespace {
// Lands exactly on `to` at the end, whatever the rounding on the way.
template <class T>
T Mix(const T& from, const T& to, float e) {
  // Without the special case rounding could miss the target: from 1e8 to 1 in floats, the
  // difference rounds to -1e8 and the sum gives 0.
  return e == 1.0f ? to : from + (to - from) * e;
}
}  // namespace


// Maps progress 0..1 to the share of the way covered. At t = 0.5 OutQuad gives 0.75 and OutQuart
// 0.9375, while OutBack gives about 1.088 and InBack about -0.088, so callers must accept values
// outside 0..1.
float Evaluate(Ease ease, float t) {
  constexpr float overshoot = 1.70158f;
  switch (ease) {
    case Ease::Linear: return t;
    case Ease::OutQuad: return -t * (t - 2.0f);
    case Ease::OutQuart: {
      const float u = t - 1.0f;
      return -(u * u * u * u - 1.0f);
    }
    case Ease::OutBack: {
      const float u = t - 1.0f;
      return u * u * ((overshoot + 1.0f) * u + overshoot) + 1.0f;
    }
    case Ease::InBack: return t * t * ((overshoot + 1.0f) * t - overshoot);
  }
  return t;
}

Tween& Tween::SetEase(Ease ease) {
  state_->ease = ease;
  return *this;
}
Tween& Tween::SetDelay(float seconds) {
  state_->delay = seconds;
  return *this;
}
Tween& Tween::SetLoops(int loops, LoopType type) {
  // Zero loops would leave no pass to finish on, so it counts as one; a negative count repeats
  // until the tween is killed.
  state_->loops = loops == 0 ? 1 : loops;
  state_->loopType = type;
  return *this;
}
Tween& Tween::OnComplete(std::function<void()> callback) {
  state_->onComplete = std::move(callback);
  return *this;
}
Tween& Tween::SetLink(const Component& owner) {
  // The link is checked in addition to the target's own life, and the tween ends when either is
  // gone. A second call replaces the first link.
  state_->link = TweenLiveness{owner.weak_from_this(), nullptr, &owner};
  return *this;
}
Tween& Tween::SetLink(const Object& owner) {
  state_->link = TweenLiveness{owner.weak_from_this(), &owner, nullptr};
  return *this;
}

bool TweenLiveness::Alive() const {
  // Unexpired, object and component are alive.
  return !lifetime.expired() && !(object && object->IsDestroyed()) && !(component && component->IsDestroyed());
}

// The starting value is not read here but by begin, once the delay is over, so changes made to the
// target in the meantime count. The returned handle shares the state with the list, which lets the
// setters still configure it after it was added.
Tween TweenManager::Add(const void* target, TweenLiveness life, double duration, std::function<void()> begin,
                        std::function<void(float)> apply) {
  auto state = std::make_shared<TweenState>();
  state->target = target;
  state->life = std::move(life);
  state->duration = std::max(0.0, duration);
  state->begin = std::move(begin);
  state->apply = std::move(apply);
  state->created = now_();
  tweens_.push_back(state);
  return Tween(state);
}

Tween TweenManager::AddOnObject(Object& target, double duration, std::function<void()> begin,
                                std::function<void(float)> apply) {
  // The key is the transform's address, not the object's; Kill and CountFor for an Object look up
  // the same address.
  return Add(&target.transform(), TweenLiveness{target.SharedFromThis(), &target, nullptr}, duration,
             std::move(begin), std::move(apply));
}

Tween TweenManager::LocalMove(Object& target, const glm::vec3& to, float duration) {
  auto from = std::make_shared<glm::vec3>();
  Transform* t = &target.transform();
  return AddOnObject(
      target, duration, [t, from] { *from = t->localPosition; },
      [t, from, to](float e) { t->localPosition = Mix(*from, to, e); });
}

Tween TweenManager::MoveAxis(Object& target, int axis, float to, float duration) {
  auto from = std::make_shared<float>();
  Transform* t = &target.transform();
  // Only one component is written, so tweens on different axes of one object can run side by side,
  // whereas LocalMove writes all three.
  return AddOnObject(
      target, duration, [t, from, axis] { *from = t->localPosition[axis]; },
      [t, from, to, axis](float e) { t->localPosition[axis] = Mix(*from, to, e); });
}

Tween TweenManager::LocalMoveX(Object& target, float to, float duration) { return MoveAxis(target, 0, to, duration); }
Tween TweenManager::LocalMoveY(Object& target, float to, float duration) { return MoveAxis(target, 1, to, duration); }
Tween TweenManager::LocalMoveZ(Object& target, float to, float duration) { return MoveAxis(target, 2, to, duration); }

Tween TweenManager::LocalRotate(Object& target, const glm::vec3& toDegrees, float duration) {
  struct Span {
    glm::vec3 from{0}, delta{0};
  };
  auto span = std::make_shared<Span>();
  Transform* t = &target.transform();
  return AddOnObject(
      target, duration,
      [t, span, toDegrees] {
        span->from = t->localEulerAngles();
        const glm::vec3 d = toDegrees - span->from;
        // Each axis turns by its wrapped difference, so the end is from plus delta, which need not
        // be the same numbers as toDegrees.
        span->delta = {WrapDegrees(d.x), WrapDegrees(d.y), WrapDegrees(d.z)};
      },
      [t, span](float e) { t->SetLocalEulerAngles(span->from + span->delta * e); });
}

Tween TweenManager::Scale(Object& target, float to, float duration) {
  auto from = std::make_shared<glm::vec3>();
  Transform* t = &target.transform();
  return AddOnObject(
      target, duration, [t, from] { *from = t->localScale; },
      [t, from, to](float e) { t->localScale = Mix(*from, glm::vec3(to), e); });
}

Tween TweenManager::PunchRotation(Object& target, const glm::vec3& punchDegrees, float duration, int vibrato,
                                  float elasticity) {
  auto from = std::make_shared<glm::quat>();
  Transform* t = &target.transform();
  // Full sine waves over the whole duration, at least one: vibrato 10 over 0.5 s gives 5.
  const float swings = std::max(1.0f, static_cast<float>(vibrato) * duration);
  auto tween = AddOnObject(
      target, duration, [t, from] { *from = t->localRotation; },
      [t, from, punchDegrees, swings, elasticity](float p) {
        float wave = std::sin(p * swings * glm::two_pi<float>());
        // Elasticity scales only the swing to the opposite side; 0 leaves swings in the punch's
        // direction alone.
        if (wave < 0) wave *= elasticity;
        // The fade reaches 0 at p = 1, so the rotation ends where it began even when swings is not
        // a whole number.
        const float amount = wave * (1.0f - p);
        t->localRotation = *from * EulerToQuat(punchDegrees * amount);
      });
  tween.SetEase(Ease::Linear);
  return tween;
}

Tween TweenManager::ShakePosition(Object& target, float duration, float strength, int vibrato, float randomness,
                                  bool snapping, bool fadeOut) {
  // Waypoints around the start, each turned by up to `randomness` degrees away
  // from the opposite of the last direction.
  struct Path {
    glm::vec3 from{0};
    std::vector<glm::vec3> points;
  };
  auto path = std::make_shared<Path>();
  Transform* t = &target.transform();
  std::mt19937* rng = &shakeRandom_;
  // Vibrato 10 over 0.5 s gives 5 waypoints; the closing zero offset added in begin makes 6
  // segments.
  const int count = std::max(2, static_cast<int>(static_cast<float>(vibrato) * duration));
  auto tween = AddOnObject(
      target, duration,
      [t, path, rng, count, strength, randomness, fadeOut] {
        path->from = t->localPosition;
        path->points.clear();
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        float angle = unit(*rng) * 180.0f;
        for (int i = 0; i < count; ++i) {
          // With 5 waypoints the fade runs 1, 0.8, 0.6, 0.4, 0.2.
          const float fade = fadeOut ? 1.0f - static_cast<float>(i) / static_cast<float>(count) : 1.0f;
          angle = angle + 180.0f + unit(*rng) * randomness;
          const float r = glm::radians(angle);
          const float lift = unit(*rng);
          glm::vec3 dir(std::cos(r), std::sin(r), lift * 0.5f);
          // Cosine and sine keep the vector from being zero, so it can be normalized; each
          // waypoint then lies exactly strength times fade from the start, whatever the lift.
          dir = glm::normalize(dir);
          path->points.push_back(dir * strength * fade);
        }
        path->points.push_back(glm::vec3(0));
      },
      [t, path, snapping](float p) {
        // Every segment takes an equal share of the time. With 6 points, p = 0.25 gives scaled
        // 1.5: index 1, halfway from points[0] to points[1]. At p = 1 scaled equals the size,
        // hence the cap on index.
        const float scaled = p * static_cast<float>(path->points.size());
        const int index = std::min(static_cast<int>(scaled), static_cast<int>(path->points.size()) - 1);
        const float local = scaled - static_cast<float>(index);
        const glm::vec3 a = index == 0 ? glm::vec3(0) : path->points[index - 1];
        const glm::vec3 b = path->points[index];
        glm::vec3 offset = p >= 1.0f ? glm::vec3(0) : a + (b - a) * local;
        glm::vec3 position = path->from + offset;
        // Rounds the resulting position rather than the offset, so the object stays on whole units
        // throughout.
        if (snapping) position = glm::round(position);
        t->localPosition = position;
      });
  tween.SetEase(Ease::Linear);
  return tween;
}

Tween TweenManager::MaterialColor(const std::shared_ptr<Material>& material, const Color& to, float duration) {
  auto from = std::make_shared<Color>();
  Material* m = material.get();
  // The tween does not keep the material alive. A null or released material counts as expired, and
  // Update drops the tween before either callback touches the raw pointer.
  return Add(
      m, TweenLiveness{material}, duration, [m, from] { *from = m->color; },
      [m, from, to](float e) { m->color = Color::Lerp(*from, to, e); });
}

Tween TweenManager::UIColor(UIElement& target, const Color& to, float duration) {
  auto from = std::make_shared<Color>();
  UIElement* u = &target;
  return Add(
      u, TweenLiveness{target.Lifetime(), nullptr, u}, duration, [u, from] { *from = u->color; },
      [u, from, to](float e) { u->color = Color::Lerp(*from, to, e); });
}

Tween TweenManager::UIFade(UIElement& target, float toAlpha, float duration) {
  auto from = std::make_shared<float>();
  UIElement* u = &target;
  // Shares its key with UIColor, so killing by element ends both kinds. Only alpha is written
  // here, while UIColor assigns the whole colour.
  return Add(
      u, TweenLiveness{target.Lifetime(), nullptr, u}, duration, [u, from] { *from = u->color.a; },
      [u, from, toAlpha](float e) { u->color.a = Mix(*from, toAlpha, e); });
}

// Leaves the value where it is and does not call onComplete. The state is only marked, because
// callbacks may call this while Update walks the list by index.
int TweenManager::Kill(const void* target) {
  int killed = 0;
  for (auto& tween : tweens_) {
    if (tween->target == target && !tween->killed) {
      tween->killed = true;
      ++killed;
    }
  }
  if (killed > 0) ended_ = true;
  return killed;
}

int TweenManager::Kill(Object& target) { return Kill(static_cast<const void*>(&target.transform())); }
int TweenManager::Kill(Object* target) { return target ? Kill(*target) : 0; }
int TweenManager::Kill(const UIElement& target) { return Kill(static_cast<const void*>(&target)); }
int TweenManager::Kill(const UIElement* target) { return target ? Kill(*target) : 0; }
int TweenManager::Kill(const std::shared_ptr<Material>& target) {
  return target ? Kill(static_cast<const void*>(target.get())) : 0;
}

int TweenManager::CountFor(const void* target) const {
  return static_cast<int>(
      std::count_if(tweens_.begin(), tweens_.end(), [target](auto& t) { return t->target == target && !t->killed; }));
}

int TweenManager::CountFor(Object& target) const { return CountFor(static_cast<const void*>(&target.transform())); }

int TweenManager::ActiveCount() const {
  return static_cast<int>(std::count_if(tweens_.begin(), tweens_.end(), [](auto& t) { return !t->killed; }));
}

void TweenManager::Update() {
  if (tweens_.empty()) return;
  const double now = now_();
  // Tweens created by callbacks during this pass start on the next one.
  const size_t count = tweens_.size();
  for (size_t i = 0; i < count && i < tweens_.size(); ++i) {
    // States stay in tweens_ (callbacks only append) until the pass ends.
    TweenState* tween = tweens_[i].get();
    if (tween->killed) continue;
    // Checked before the delay and before any callback, since begin and apply use raw pointers to
    // the target. A tween ended this way does not complete.
    if (!tween->life.Alive() || (tween->link && !tween->link->Alive())) {
      tween->killed = true;
      ended_ = true;
      continue;
    }
    const double elapsed = now - tween->created - tween->delay;
    // The small tolerance keeps a rounding error from putting off the start by a whole update.
    if (elapsed < -1e-9) continue;
    if (!tween->started) {
      tween->started = true;
      if (tween->begin) tween->begin();
    }
    constexpr double epsilon = 1e-7;
    bool finished = false;
    float progress;
    int pass = 0;
    if (tween->duration <= 0) {
      progress = 1.0f;
      // Takes the last pass so that Yoyo ends on the proper side: with 2 loops pass is 1, which
      // runs backwards and leaves the starting value.
      pass = tween->loops < 0 ? 0 : tween->loops - 1;
      finished = tween->loops >= 0;
    } else {
      // Both are positive, so the quotient is below 1 exactly when the
      // dividend is below the duration: the first pass needs no division.
      const double shifted = elapsed + epsilon;
      // For a duration of 0.5 and 3 loops, 1.2 s elapsed is pass 2 at progress 0.4, and 1.5 s
      // gives pass 3, which finishes the tween. The epsilon can count a pass as over slightly
      // early, which would make the progress below negative without the clamp.
      pass = shifted < tween->duration ? 0 : static_cast<int>(std::floor(shifted / tween->duration));
      if (tween->loops >= 0 && pass >= tween->loops) {
        finished = true;
        pass = tween->loops - 1;
        progress = 1.0f;
      } else {
        progress = static_cast<float>(std::clamp(elapsed / tween->duration - pass, 0.0, 1.0));
      }
    }
    // Odd passes run the same curve in reverse, so an even number of Yoyo loops ends at the
    // starting value.
    const bool backwards = tween->loopType == LoopType::Yoyo && (pass % 2 == 1);
    tween->apply(Evaluate(tween->ease, backwards ? 1.0f - progress : progress));
    if (finished) {
      // Marked before the callback runs, so a count or Kill made from it no longer includes this
      // tween.
      tween->killed = true;
      ended_ = true;
      if (tween->onComplete) {
        auto callback = std::move(tween->onComplete);
        // The time the tween was due, not the time of this update: created at 10 with delay 0.5,
        // duration 1 and 2 loops, it is 12.5 even if now is 12.51. The cap at now covers a finish
        // the epsilon let through early.
        const double end = tween->created + tween->delay + tween->duration * std::max(1, tween->loops);
        const auto guarded = [&callback] { Log::Guard("Tween completion", callback); };
        if (runAt_) {
          // The wrapper refers to the local callback, so runAt_ has to call it before returning.
          runAt_(std::min(end, now), guarded);
        } else {
          guarded();
        }
      }
    }
  }
  // The list is scanned for removals only when something ended since the last removal, kills
  // between updates included.
  if (std::exchange(ended_, false)) std::erase_if(tweens_, [](const auto& t) { return t->killed; });
}

}  // namespace engine

/*
 * Plays the game by queueing key and pointer input. A spawn signal makes one Plan with a due time;
 * BeforeFrame starts a run when the prompt shows, or hands a due plan to Act, which queues turns
 * through TurnTo and a colour key. There is a single plan, so a new spawn replaces an unfinished
 * one.
 */
#include "app/AutoplayBot.h"

#include <string>

#include "game/AxisController.h"

AutoplayBot::AutoplayBot(engine::Runtime& runtime, AutoplayMode mode, float matchChance, std::uint32_t seed)
    : GameObserver(runtime), mode_(mode), matchChance_(matchChance), random_(seed) {}

void AutoplayBot::Attach(GameController& controller) {
  controller_ = controller;
  // Drops a plan made for an earlier controller.
  plan_ = {};
  Hold(controller.signals.FigureSpawned.Subscribe(
      [this](int lane, int shape, int color) {
        bool match = true;
        if (mode_ == AutoplayMode::Miss) match = false;
        // A matchChance_ of 0.8 matches about four figures in five.
        if (mode_ == AutoplayMode::Random) match = std::uniform_real_distribution<float>(0, 1)(random_) < matchChance_;
        plan_ = {true, runtime_.time().time + kReactionSeconds, lane, shape, color, match};
      }));
}

void AutoplayBot::BeforeFrame() {
  if (mode_ == AutoplayMode::None) return;
  auto* controller = controller_.Get();
  if (!controller || !controller->IsWired()) return;
  // The press lands in the next frame, which then sees the prompt.
  if (controller->tapToStartText->enabled()) {
    // Anywhere starts a run: the middle of the screen, away from the controls.
    runtime_.input().QueuePress({engine::kHeadlessScreen.x / engine::kHeadlessScreen.y * 360.0f, 360.0f});
    // A plan left from the last run must not act in the new one.
    plan_.pending = false;
    return;
  }
  if (mode_ == AutoplayMode::Idle || !plan_.pending) return;
  // The next frame's time is when the action lands.
  const double next = runtime_.time().time + runtime_.time().deltaTime;
  // The tolerance absorbs rounding, which could otherwise delay the action by a frame.
  if (next + 1e-9 < plan_.due) return;
  plan_.pending = false;
  Act(*controller, plan_);
}

void AutoplayBot::Act(GameController& controller, const Plan& plan) {
  const auto& lanes = controller.axisControllers;
  if (plan.lane < 0 || plan.lane >= static_cast<int>(lanes.size()) || !lanes[static_cast<size_t>(plan.lane)]) return;
  const int axis = lanes[static_cast<size_t>(plan.lane)]->AxisIndex();
  // The modulo below wraps: with four sides, shape 3 on another axis than 0 needs rotation 0.
  const int sides = static_cast<int>(controller.RotationState.size());
  // Orientation that shows the figure's shape to this lane.
  const int matching = axis == 0 ? plan.shape : (plan.shape + 1) % sides;
  if (plan.match) {
    TurnTo(controller, matching);
    // The colour buttons' hotkeys are 1 to 4.
    if (controller.currentColorIndex != plan.color) runtime_.input().QueueKey(std::to_string(plan.color + 1));
  } else if (controller.currentRotationIndex == matching && controller.currentColorIndex == plan.color) {
    // One turn is enough to spoil an accidental match; anything else already misses.
    runtime_.input().QueueKey("Right");
  }
}

void AutoplayBot::TurnTo(GameController& controller, int rotationIndex) {
  const int sides = static_cast<int>(controller.RotationState.size());
  // Adding sides keeps the remainder positive: from 3 to 0 of four gives -3, then 1 step right.
  // From 0 to 3 gives 3, so one step left is shorter.
  const int rightSteps = ((rotationIndex - controller.currentRotationIndex) % sides + sides) % sides;
  if (rightSteps <= sides / 2) {
    for (int i = 0; i < rightSteps; ++i) runtime_.input().QueueKey("Right");
  } else {
    for (int i = 0; i < sides - rightSteps; ++i) runtime_.input().QueueKey("Left");
  }
}

#pragma once
// The primary pointer and key presses of the current frame. Positions are in
// UI reference points (engine/UILayout.h).
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace engine {

class Input {
 public:
  // True when the primary pointer (mouse button or touch) went down this frame.
  bool PointerPressed() const { return !pressesThisFrame_.empty(); }
  glm::vec2 PointerPosition() const { return position_; }
  // Every press of this frame in order, in reference points; the last one is
  // PointerPosition.
  const std::vector<glm::vec2>& PressesThisFrame() const { return pressesThisFrame_; }
  const std::vector<std::string>& KeysPressed() const { return keysThisFrame_; }

  // Queued by a backend or a test; seen during the next frame.
  void QueuePress(glm::vec2 position = {0, 0}) { pendingPresses_.push_back(position); }
  void QueueKey(std::string key) { pendingKeys_.push_back(std::move(key)); }

  void BeginFrame() {
    // Most frames have no input, queued or last frame's, to move along.
    if (pendingPresses_.empty() && pressesThisFrame_.empty() && pendingKeys_.empty() && keysThisFrame_.empty()) {
      return;
    }
    pressesThisFrame_.swap(pendingPresses_);
    if (!pressesThisFrame_.empty()) position_ = pressesThisFrame_.back();
    pendingPresses_.clear();
    keysThisFrame_.swap(pendingKeys_);
    pendingKeys_.clear();
  }

 private:
  // The last press, kept across frames.
  glm::vec2 position_{0};
  std::vector<glm::vec2> pressesThisFrame_;
  std::vector<glm::vec2> pendingPresses_;
  std::vector<std::string> keysThisFrame_;
  std::vector<std::string> pendingKeys_;
};

}  // namespace engine

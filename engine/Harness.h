#pragma once
// A headless runtime for tests and tools: a build list, a fixed-step virtual
// clock, pointer presses, and access to every object's state. The runtime is
// the current one (Runtime::Scope) while the harness lasts.
//
// Headless means no backend: the runtime runs with SetBackend(nullptr), so
// nothing is drawn and no GUI pass runs, while UI components keep their state
// (colours, texts, enabled flags) for the caller to read.
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "engine/Runtime.h"

namespace engine {

class Harness {
 public:
  explicit Harness(std::vector<SceneBuilder> buildList = {}, double framesPerSecond = 60.0);

  Runtime& runtime() { return runtime_; }
  const FrameTime& Time() const { return runtime_.time(); }

  // See Runtime::LoadScene: false (and nothing changes) for an index outside
  // the build list.
  bool LoadScene(int index) { return runtime_.LoadScene(index); }

  // Queues a press of the primary pointer; the next frame sees it.
  void Press(glm::vec2 position = {0.0f, 0.0f}) { runtime_.input().QueuePress(position); }

  void StepFrames(int frames) { runtime_.StepFrames(frames); }
  // Whole frames covering `seconds` of real time (a 60 fps clock steps 180
  // frames for 3 s).
  void StepSeconds(double seconds) { runtime_.StepSeconds(seconds); }

  // The first live object of that name in creation order, active or not;
  // "Parent/Child" walks down by child names. nullptr when there is none.
  Object* Find(const std::string& name) const;
  // The first live component of type T on the object Find(name) returns.
  template <class T>
  T* Find(const std::string& name) const {
    Object* object = Find(name);
    return object ? object->GetComponent<T>() : nullptr;
  }

 private:
  Runtime runtime_;
  Runtime::Scope current_{runtime_};
};

}  // namespace engine

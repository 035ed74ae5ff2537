/*
 * Builds a runtime on a virtual clock with no backend and finds objects in it by name or by
 * slash-separated path.
 */
#include "engine/Harness.h"

#include <memory>

namespace engine {

// A rate of zero or below would give no usable frame length, so it falls back to 1/60 s.
Harness::Harness(std::vector<SceneBuilder> buildList, double framesPerSecond)
    : runtime_(std::make_unique<VirtualFrameClock>(framesPerSecond > 0 ? 1.0 / framesPerSecond : 1.0 / 60.0)) {
  runtime_.SetBackend(nullptr);
  runtime_.SetBuildList(std::move(buildList));
}

Object* Harness::Find(const std::string& name) const {
  const size_t slash = name.find('/');
  const std::string first = name.substr(0, slash);
  Object* found = nullptr;
  for (Object* object : runtime_.Objects()) {
    if (object->name() == first) {
      found = object;
      break;
    }
  }
  // For "A/B/C" the first pass takes "B" and the second "C". Only the first match at each level is
  // followed, with no backtracking to a later object of the same name.
  size_t start = slash;
  while (found && start != std::string::npos) {
    const size_t next = name.find('/', start + 1);
    const std::string part = name.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
    Object* child = nullptr;
    for (Object* c : found->transform().children()) {
      if (!c->IsDestroyed() && c->name() == part) {
        child = c;
        break;
      }
    }
    found = child;
    start = next;
  }
  return found;
}

}  // namespace engine

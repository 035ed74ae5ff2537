/*
 * Defines the listed entry points as null pointers and fills them by name.
 */
#include "engine/window/Gl.h"

namespace engine::gl {

#define CUBEFLOW_GL_DEFINE(type, name) type name = nullptr;
CUBEFLOW_GL_FUNCTIONS(CUBEFLOW_GL_DEFINE)
#undef CUBEFLOW_GL_DEFINE

std::string Load(ProcLoader loader) {
  std::string missing;
// A missing name does not stop the loop, so one run reports them all, separated by ", ".
#define CUBEFLOW_GL_LOAD(type, name)                          \
  name = reinterpret_cast<type>(loader(#name));               \
  if (!name) missing += (missing.empty() ? "" : ", ") + std::string(#name);
  CUBEFLOW_GL_FUNCTIONS(CUBEFLOW_GL_LOAD)
#undef CUBEFLOW_GL_LOAD
  return missing;
}

}  // namespace engine::gl

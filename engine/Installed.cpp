/*
 * Ends the process after an assert line, so Installed::Get never dereferences a null pointer.
 */
#include "engine/Installed.h"

#include <cstdlib>
#include <string>

#include "engine/Log.h"

namespace engine {

void NoneInstalled(const char* type) {
  Log::Assert(std::string(type) + "::Instance() with none installed: the process state that owns it is made first");
  std::abort();
}

}  // namespace engine

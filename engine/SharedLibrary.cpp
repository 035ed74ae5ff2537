/*
 * Loading fails at once, while missing functions are gathered by Bind and reported by Complete.
 */
#include "engine/SharedLibrary.h"

#include <dlfcn.h>

#include <string>

namespace engine {

Result<SharedLibrary> SharedLibrary::Open(const char* name) {
  // RTLD_NOW makes unresolved functions fail here instead of at their first call.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read once, because dlerror clears the message.
    const char* error = dlerror();
    return Failure(std::string("cannot load ") + name + ": " + (error ? error : "unknown error"));
  }
  return SharedLibrary(name, handle);
}

void* SharedLibrary::Symbol(const char* symbol) const { return dlsym(handle_, symbol); }

Status SharedLibrary::Complete() const {
  if (missing_) return Failure(std::string(name_) + " has no " + missing_);
  return {};
}

}  // namespace engine

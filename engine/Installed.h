#pragma once
// The one object of a type that its owner has installed for the process, as
// ImGui's current context: the owner sets it, Get asserts that there is one.
// Set on the main thread while no other thread uses the object; Get may be
// called from any thread.
#include <atomic>

namespace engine {

// Writes an assert line naming the type and aborts.
[[noreturn]] void NoneInstalled(const char* type);

template <class T>
class Installed {
 public:
  // `type` names T in the line written when none is installed.
  static T& Get(const char* type) {
    T* current = current_.load(std::memory_order_acquire);
    if (!current) NoneInstalled(type);
    return *current;
  }
  // Not owned; nullptr uninstalls.
  static void Set(T* object) { current_.store(object, std::memory_order_release); }

 private:
  static inline std::atomic<T*> current_{nullptr};
};

}  // namespace engine

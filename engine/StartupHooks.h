#pragma once
// Start-up hooks: operations that run once, in the order they were added,
// before the first scene loads.
// Threads: any thread may add hooks and count them; they run on the thread
// that calls Run, the main thread.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

class StartupHooks {
 public:
  void Add(std::string name, std::function<void()> hook);
  // Runs every hook that has not run yet, including hooks added by a hook
  // while this runs. A hook that throws is logged; the others still run.
  void Run();
  size_t Waiting() const;

 private:
  struct Hook {
    std::string name;
    std::function<void()> operation;
  };
  mutable std::mutex mutex_;
  std::vector<Hook> waiting_;
};

// The process's hooks; the program runs them before it loads scene 0.
StartupHooks& ProcessStartupHooks();
inline void AddStartupHook(std::string name, std::function<void()> hook) {
  ProcessStartupHooks().Add(std::move(name), std::move(hook));
}
inline void RunStartupHooks() { ProcessStartupHooks().Run(); }

}  // namespace engine

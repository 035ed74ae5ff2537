#pragma once
// Threads where the system may refuse one: a limit of processes or threads
// (a container's, `ulimit -u`) makes std::thread throw, which would end the
// process. Callers go on without the thread and say so.
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/Result.h"

namespace engine {

// A thread (std::thread or std::jthread) running f, or why the system would
// not start one.
template <class Thread = std::thread, class F>
Result<Thread> StartThread(F&& f) {
  try {
    return Thread(std::forward<F>(f));
  } catch (const std::system_error& error) {
    return Failure(std::string("the system would not start a thread (") + error.what() + ")");
  }
}

}  // namespace engine

#pragma once
// Runs a bound cpp-httplib server in a thread and returns once it is
// listening or listening has ended (it failed): a stop() that came before it
// listened would be missed and the thread would never end. The caller asks
// server.is_running() whether it serves. For the local collector and the
// tests' and benchmarks' servers.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/StartThread.h"

// Without a thread from the system the server does not run, and the thread
// answered is not joinable.
inline std::thread ServeInBackground(httplib::Server& server) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  engine::Result<std::thread> thread = engine::StartThread([&server, ended] {
    server.listen_after_bind();
    ended->store(true);
  });
  if (!thread) return {};
  // listen_after_bind either starts running or returns.
  while (!server.is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::move(thread).Value();
}

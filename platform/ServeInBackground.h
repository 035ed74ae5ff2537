#pragma once
// Runs a bound cpp-httplib server in a thread and returns once it is
// listening (or after 10 s): a stop() that came earlier would be missed and
// the thread would never end. For the local collector and the tests' and
// benchmarks' servers.
#include <httplib.h>

#include <chrono>
#include <thread>

inline std::thread ServeInBackground(httplib::Server& server) {
  std::thread thread([&server] { server.listen_after_bind(); });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return thread;
}

// The engine log: listeners, and listeners that come and go while other threads write.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Log.h"
#include "support/LogCapture.h"

using namespace engine;

namespace {

// ----------------------------------------------------------------------- log

TEST(LogTest, ListenersSeeEveryKindOfLine) {
  std::vector<std::pair<LogType, std::string>> seen;
  std::string trace;
  // The callback writes to seen and trace by reference, so both are declared before the
  // subscription.
  auto listening = Log::Listen([&](LogType type, const std::string& message, const std::string& stack) {
    seen.push_back({type, message});
    // Only a line with a stack overwrites trace, so it ends as "at here" only if the Exception
    // line carried that text.
    if (!stack.empty()) trace = stack;
  });
  Log::Info("i");
  Log::Warning("w");
  Log::Error("e");
  Log::Assert("a");
  Log::Exception("x", "at here");
  listening.Reset();
  // Written after the Reset, so its absence from the expected list shows that the listener has
  // ended.
  Log::Info("after");
  EXPECT_EQ(seen, (std::vector<std::pair<LogType, std::string>>{{LogType::Info, "i"},
                                                                {LogType::Warning, "w"},
                                                                {LogType::Error, "e"},
                                                                {LogType::Assert, "a"},
                                                                {LogType::Exception, "x"}}));
  EXPECT_EQ(trace, "at here");
}

TEST(LogTest, EndingAListenerWaitsForACallInProgressOnAnotherThread) {
  std::atomic<bool> entered{false}, release{false}, removed{false}, calledAfterRemoval{false};
  auto listening = Log::Listen([&](LogType, const std::string& message, const std::string&) {
    // Any other line passes straight through, so only the writer's line can block here.
    if (message != "slow") return;
    if (removed) calledAfterRemoval = true;
    entered = true;
    while (!release) std::this_thread::yield();
  });
  std::thread writer([] { Log::Info("slow"); });
  while (!entered) std::this_thread::yield();
  std::thread remover([&] {
    listening.Reset();
    removed = true;
  });
  // Gives the remover time to reach Reset and wait there. The listener spins until release is set,
  // so Reset must not have returned yet, however long this sleep takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(removed) << "returned while the listener was still running";
  // Has to come before the joins: the writer spins inside the listener and the remover waits for
  // the writer, so joining first would hang.
  release = true;
  writer.join();
  remover.join();
  EXPECT_TRUE(removed);
  // Uses the text the listener reacts to. With release already true, a stray call would set
  // calledAfterRemoval and return instead of spinning.
  Log::Info("slow");
  EXPECT_FALSE(calledAfterRemoval);
}

TEST(LogTest, ListenerMayRemoveItselfAndOthersWithoutDeadlock) {
  Subscription second;
  int secondCalls = 0;
  Subscription first;
  first = Log::Listen([&](LogType, const std::string& message, const std::string&) {
    if (message != "go") return;
    // This listener was added first, so second is removed before the first "go" reaches it and
    // secondCalls stays 0 for both lines.
    second.Reset();
    first.Reset();
  });
  second = Log::Listen([&](LogType, const std::string&, const std::string&) { ++secondCalls; });
  Log::Info("go");
  Log::Info("go");
  EXPECT_EQ(secondCalls, 0);
}

TEST(LogTest, ManyThreadsWriteWhileListenersComeAndGo) {
  int lateCalls = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      while (!stop) Log::Info("tick");
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Shared with the listener by value, so a late call would still count into a living counter.
    auto counter = std::make_shared<std::atomic<int>>(0);
    auto listening =
        Log::Listen([counter](LogType, const std::string&, const std::string&) { counter->fetch_add(1); });
    std::this_thread::yield();
    listening.Reset();
    // Read once Reset has returned. No call may be in progress by then, so any later rise is a
    // late call.
    const int atRemoval = counter->load();
    std::this_thread::yield();
    if (counter->load() != atRemoval) ++lateCalls;
  }
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(lateCalls, 0);
}

}  // namespace

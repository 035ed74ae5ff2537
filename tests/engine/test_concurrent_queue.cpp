// The one cross-thread queue: order under several writers, taking only the
// items that are due, and a drain that runs what its items enqueue.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "engine/ConcurrentQueue.h"

namespace {

using engine::ConcurrentQueue;

TEST(ConcurrentQueueTest, EachWritersItemsComeOutInTheirOrderAndNoneIsLost) {
  // Four writers each add 2000 items to one queue while this thread takes them, so 8000 items must
  // come through in total.
  ConcurrentQueue<int> queue;
  constexpr int kWriters = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&queue, w] {
      // The value carries its writer: writer 2 adds 4000 to 5999, and dividing by kEach gives 2
      // back.
      for (int i = 0; i < kEach; ++i) queue.Enqueue(w * kEach + i);
    });
  }
  // Starting at -1 lets writer 0's first item, which is 0, pass the greater-than check.
  std::vector<int> last(kWriters, -1);
  int taken = 0;
  int item = 0;
  // Reads while the writers write.
  while (taken < kWriters * kEach) {
    // False here means empty for the moment, so the loop tries again; a lost item would keep it
    // from ending.
    if (!queue.TryDequeue(item)) continue;
    const int writer = item / kEach;
    EXPECT_GT(item, last[writer]);
    last[writer] = item;
    ++taken;
  }
  for (std::thread& writer : writers) writer.join();
  // The 7 shows that a failed take resets the output to 0.
  item = 7;
  EXPECT_FALSE(queue.TryDequeue(item));
  EXPECT_EQ(item, 0);
  EXPECT_TRUE(queue.SeemsEmpty());
}

TEST(ConcurrentQueueTest, TakeIfLeavesTheOthersInOrder) {
  ConcurrentQueue<int> queue;
  for (int i = 1; i <= 6; ++i) queue.Enqueue(i);
  EXPECT_EQ(queue.TakeIf([](int i) { return i % 2 == 0; }), (std::vector{2, 4, 6}));
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_TRUE(queue.TakeIf([](int) { return false; }).empty());
  EXPECT_EQ(queue.TakeIf([](int) { return true; }), (std::vector{1, 3, 5}));
  EXPECT_TRUE(queue.SeemsEmpty());
}

TEST(ConcurrentQueueTest, DrainRunsWhatItsItemsEnqueueAndStopsWhereAskedKeepingTheRest) {
  ConcurrentQueue<int, std::recursive_mutex> queue;
  for (int i = 0; i < 3; ++i) queue.Enqueue(i);
  std::vector<int> ran;
  queue.Drain([&](int i) {
    ran.push_back(i);
    // The 10 arrives while the last waiting item runs, so Drain has to look at the queue again
    // before it stops.
    if (i == 2) queue.Enqueue(10);
    return true;
  });
  EXPECT_EQ(ran, (std::vector{0, 1, 2, 10}));
  EXPECT_TRUE(queue.SeemsEmpty());

  for (int i = 0; i < 4; ++i) queue.Enqueue(i);
  ran.clear();
  queue.Drain([&](int i) {
    ran.push_back(i);
    // Returning false at 1 stops the drain with 1 already consumed, so 2 and 3 stay.
    return i != 1;
  });
  EXPECT_EQ(ran, (std::vector{0, 1}));
  EXPECT_EQ(queue.Size(), 2u);
  queue.Clear();
  EXPECT_TRUE(queue.SeemsEmpty());
}

}  // namespace

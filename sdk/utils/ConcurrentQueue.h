#pragma once
// A first-in first-out queue that any thread may fill and empty; each
// operation holds the queue's one lock.
#include <deque>
#include <mutex>
#include <utility>

namespace KestruneSDK {

template <class T>
class ConcurrentQueue {
 public:
  void Enqueue(T item) {
    std::lock_guard lock(queueLock);
    queue.push_back(std::move(item));
  }

  // Takes the oldest item; false (and `result` reset) when there is none.
  bool TryDequeue(T& result) {
    std::lock_guard lock(queueLock);
    if (queue.empty()) {
      result = T();
      return false;
    }
    result = std::move(queue.front());
    queue.pop_front();
    return true;
  }

 private:
  std::mutex queueLock;
  std::deque<T> queue;
};

}  // namespace KestruneSDK

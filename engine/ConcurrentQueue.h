#pragma once
// A first-in first-out queue that any thread may fill and empty, guarded by
// its one lock: the one way work and messages cross from one thread to
// another (native messages to scene objects, work for the main thread, log
// lines for the on-screen console).
//
// Threads: every function may be called from any thread.
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace engine {

// Mutex: std::recursive_mutex lets what Drain runs enqueue on its own thread.
template <class T, class Mutex = std::mutex>
class ConcurrentQueue {
 public:
  void Enqueue(T item) {
    std::lock_guard lock(queueLock_);
    queue_.push_back(std::move(item));
    size_.store(queue_.size(), std::memory_order_release);
  }

  // Takes the oldest item; false (and `result` reset) when there is none.
  bool TryDequeue(T& result) {
    std::lock_guard lock(queueLock_);
    if (queue_.empty()) {
      result = T();
      return false;
    }
    result = std::move(queue_.front());
    queue_.pop_front();
    size_.store(queue_.size(), std::memory_order_release);
    return true;
  }

  // Takes the items for which due(item) holds, oldest first; the others keep
  // their order.
  template <class Due>
  std::vector<T> TakeIf(Due&& due) {
    std::vector<T> taken;
    std::lock_guard lock(queueLock_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (due(std::as_const(*it))) {
        taken.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    size_.store(queue_.size(), std::memory_order_release);
    return taken;
  }

  // Takes the oldest item and hands it to run, again and again, until the
  // queue is empty or run answers false. The lock is held throughout: other
  // threads that enqueue wait until the drain ends, and items run enqueues
  // (with a recursive Mutex) run in the same drain.
  template <class Run>
  void Drain(Run&& run) {
    std::lock_guard lock(queueLock_);
    while (!queue_.empty()) {
      T item = std::move(queue_.front());
      queue_.pop_front();
      size_.store(queue_.size(), std::memory_order_release);
      if (!run(item)) break;
    }
  }

  void Clear() {
    std::lock_guard lock(queueLock_);
    queue_.clear();
    size_.store(0, std::memory_order_release);
  }

  std::size_t Size() const {
    std::lock_guard lock(queueLock_);
    return queue_.size();
  }
  // Without the lock, so that a frame with nothing queued costs none; an
  // item enqueued at the same moment may not be seen yet.
  bool SeemsEmpty() const { return size_.load(std::memory_order_acquire) == 0; }

 private:
  mutable Mutex queueLock_;
  std::deque<T> queue_;
  std::atomic<std::size_t> size_{0};
};

}  // namespace engine

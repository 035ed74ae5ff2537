#pragma once
// The rewarded-video waterfall. It hands the caller's callbacks back through
// a queue that the next per-frame update drains on the main thread, in the
// order the adapters reported; a video counts as showing until its first
// report or for 10 s of real time.
//
// Threads: adapters may report (reward earned, video closed) from any thread;
// everything else is main-thread only.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/ConcurrentQueue.h"
#include "sdk/ads/networks/NetworkWaterfall.h"

namespace Kestrune {

class KestruneRewardedWrapper {
 public:
  using Callback = std::function<void()>;
  static constexpr double kShowingTimeoutSeconds = 10.0;

  explicit KestruneRewardedWrapper(const std::vector<AdNetwork>& networksQueue);

  bool IsShowing() const { return isShowing_; }
  // True also stamps the start with real time now.
  void IsShowing(bool showing);
  // Some adapter of the waterfall has a video ready.
  bool IsLoaded() const;
  // True while a network's rewarded video is still on screen.
  bool AdOnScreen() const;
  void Load();
  // Refused with "Already showing!" while a video counts as showing.
  void Show(Callback onComplete, Callback onClose);
  // The time-out, then the queued callbacks, each in turn; never throws.
  void OnUpdate();

  const NetworkWrappers& networkWrappers() const { return networkWrappers_; }
  const std::vector<AdNetwork>& networksQueue() const { return networksQueue_; }
  double lastTimeVideoStarted() const { return lastTimeVideoStarted_; }

 private:
  bool TryShowNetwork(AdNetwork network);
  void OnClose();
  void TryEnqueueCallback();
  void TryEnqueueCallback(const Callback& action);

  NetworkWrappers networkWrappers_;
  Callback onComplete_;
  Callback onClose_;
  // Guards onComplete_ and onClose_ and what is queued from them.
  std::recursive_mutex callbacksLock_;
  engine::ConcurrentQueue<Callback, std::recursive_mutex> callbacks_;
  std::vector<AdNetwork> networksQueue_;
  std::atomic<bool> isShowing_{false};
  double lastTimeVideoStarted_ = 0;
};

}  // namespace Kestrune

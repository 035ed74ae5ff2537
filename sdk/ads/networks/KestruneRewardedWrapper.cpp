/*
 * Shows rewarded videos through a waterfall and brings the adapters' reports back to the main
 * thread. Show stores the caller's callbacks before asking an adapter; a reward or close report
 * queues the matching one, and OnUpdate runs what is queued. One recursive lock guards the stored
 * callbacks and the queueing, while the atomic showing flag blocks a second Show until a report or
 * the time-out clears it.
 */
#include "sdk/ads/networks/KestruneRewardedWrapper.h"

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "sdk/ads/networks/NetworkSingleton.h"

namespace Kestrune {
namespace {

// Unscaled time lets the showing time-out run on even when the game's time is slowed or stopped.
double RealNow() {
  const engine::Runtime* runtime = engine::Runtime::CurrentOrNull();
  return runtime ? runtime->time().unscaledTime : 0.0;
}

// Attempts at queueing a report before it is given up (only memory running
// out makes one fail).
constexpr int kEnqueueAttempts = 3;

}  // namespace

KestruneRewardedWrapper::KestruneRewardedWrapper(const std::vector<AdNetwork>& networksQueue)
    : networkWrappers_(BuildWrappers(networksQueue,
                                     [this](NetworkSingleton& adapter) {
                                       // The adapters are given callbacks that hold a bare this,
                                       // so the wrapper must stay at its address and outlive their
                                       // reports.
                                       adapter.GetRewarded().OnInitRewarded([this] { TryEnqueueCallback(); },
                                                                            [this] { OnClose(); });
                                     })),
      networksQueue_(networksQueue) {}

void KestruneRewardedWrapper::IsShowing(bool showing) {
  isShowing_ = showing;
  if (showing) lastTimeVideoStarted_ = RealNow();
}

bool KestruneRewardedWrapper::IsLoaded() const {
  for (const auto& [network, adapter] : networkWrappers_) {
    if (adapter->GetRewarded().IsRewardedReady()) return true;
  }
  return false;
}

bool KestruneRewardedWrapper::AdOnScreen() const {
  for (const auto& [network, adapter] : networkWrappers_) {
    if (adapter->RewardedStatus().onScreen) return true;
  }
  return false;
}

void KestruneRewardedWrapper::Load() {
  for (const auto& [network, adapter] : networkWrappers_) adapter->GetRewarded().OnBeginLoadRewarded();
}

void KestruneRewardedWrapper::Show(Callback onComplete, Callback onClose) {
  ENGINE_FAIL_IF(isShowing_, Info, "Already showing!");
  {
    // Stored before the adapter is asked, so a report made from inside its show call already finds
    // the new callbacks.
    std::lock_guard lock(callbacksLock_);
    onComplete_ = std::move(onComplete);
    onClose_ = std::move(onClose);
  }
  for (AdNetwork network : networksQueue_) {
    if (TryShowNetwork(network)) {
      IsShowing(true);
      return;
    }
  }
}

bool KestruneRewardedWrapper::TryShowNetwork(AdNetwork network) {
  NetworkSingleton* adapter = FindWrapper(networkWrappers_, network);
  if (!adapter || !adapter->GetRewarded().IsRewardedReady()) return false;
  adapter->GetRewarded().ShowRewarded();
  return true;
}

void KestruneRewardedWrapper::OnClose() {
  // Held while the overload below takes the same lock again, which is why the mutex has to be
  // recursive.
  std::lock_guard lock(callbacksLock_);
  if (onClose_) TryEnqueueCallback(onClose_);
}

void KestruneRewardedWrapper::TryEnqueueCallback() {
  std::lock_guard lock(callbacksLock_);
  if (onComplete_) TryEnqueueCallback(onComplete_);
}

void KestruneRewardedWrapper::TryEnqueueCallback(const Callback& action) {
  for (int attempt = 1;; ++attempt) {
    try {
      std::lock_guard lock(callbacksLock_);
      // Without a reward callback the caller asked for nothing, close included.
      if (onComplete_) {
        callbacks_.Enqueue(action);
      }
      isShowing_ = false;
      return;
    } catch (const std::exception& e) {
      // Attempts 1 and 2 fall through and loop again; the third logs the loss and clears the flag,
      // so that a lost report does not block later videos.
      if (attempt == kEnqueueAttempts) {
        engine::Log::Error(std::string("KestruneRewardedWrapper: a rewarded callback is lost: ") + e.what());
        isShowing_ = false;
        return;
      }
    }
  }
}

void KestruneRewardedWrapper::OnUpdate() {
  // A video started at 50 still counts as showing at 60 and stops counting just after. Only the
  // flag is cleared: the stored callbacks stay, so a late report is still queued.
  if (isShowing_ && RealNow() > lastTimeVideoStarted_ + kShowingTimeoutSeconds) isShowing_ = false;
  // Most frames have nothing queued: they take no lock.
  if (callbacks_.SeemsEmpty()) return;
  try {
    // Callbacks run with the lock held; being recursive, it lets one of them call Show, which
    // locks again on this thread.
    std::lock_guard lock(callbacksLock_);
    callbacks_.Drain([](Callback& callback) {
      if (!callback) return true;
      try {
        callback();
      } catch (...) {
        // A failing callback must not keep the others from running.
      }
      return true;
    });
  } catch (...) {
  }
}

}  // namespace Kestrune

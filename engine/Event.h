#pragma once
// Multicast event. Subscribe hands out a handle that removes its handler when
// it goes. Handlers added while the event is raised wait for the next raise;
// handlers removed while it is raised are not called any more. A copy of an
// event (as in a cloned component) starts without handlers: they belong to
// whoever subscribed to the original. A Signal is an event that only its
// owner type may raise.
//
// Index: an event anyone may raise (Event); one only its owner raises
// (Signal).
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/Subscription.h"

namespace engine {

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() = default;
  Event(const Event&) : Event() {}
  Event& operator=(const Event&) { return *this; }
  Event(Event&&) noexcept = default;
  Event& operator=(Event&&) noexcept = default;

  // The handle may outlive the event.
  Subscription Subscribe(Handler handler) {
    SweepRemoved();
    auto slot = std::make_shared<Slot>();
    slot->handler = std::move(handler);
    slots_.push_back(slot);
    return Subscription([weak = std::weak_ptr<Slot>(slot)] {
      if (auto held = weak.lock()) held->removed = true;
    });
  }

  bool HasHandlers() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return !s->removed; });
  }

  void Raise(Args... args) {
    SweepRemoved();
    // A handler may end subscriptions, add new ones or free the event itself.
    const auto snapshot = slots_;
    for (const auto& slot : snapshot) {
      if (!slot->removed) slot->handler(args...);
    }
  }

 private:
  struct Slot {
    Handler handler;
    bool removed = false;
  };
  void SweepRemoved() {
    std::erase_if(slots_, [](const auto& slot) { return slot->removed; });
  }
  std::vector<std::shared_ptr<Slot>> slots_;
};

// An event that only its owner type raises, as a C# event: anyone may
// subscribe, only Owner calls Raise.
template <class Owner, class... Args>
class Signal {
 public:
  using Handler = typename Event<Args...>::Handler;

  Subscription Subscribe(Handler handler) { return event_.Subscribe(std::move(handler)); }
  bool HasHandlers() const { return event_.HasHandlers(); }

 private:
  friend Owner;
  void Raise(Args... args) { event_.Raise(args...); }

  Event<Args...> event_;
};

}  // namespace engine

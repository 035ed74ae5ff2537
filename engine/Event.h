#pragma once
// Multicast event. Handlers added while the event is raised wait for the next
// raise; handlers removed while it is raised are not called any more. A
// handler may name an owner: once the owner is gone it is skipped and dropped.
// A copy of an event (as in a cloned component) starts without handlers: they
// belong to whoever subscribed to the original. A Signal is an event that
// only its owner type may raise.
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

  int Add(Handler handler, std::weak_ptr<const void> owner = {}) {
    auto slot = std::make_shared<Slot>();
    slot->token = next_++;
    slot->handler = std::move(handler);
    // An owner that is already gone still counts as named: never called.
    const std::weak_ptr<const void> none;
    slot->owned = owner.owner_before(none) || none.owner_before(owner);
    slot->owner = std::move(owner);
    slots_.push_back(std::move(slot));
    return slots_.back()->token;
  }

  void Remove(int token) {
    for (auto& slot : slots_) {
      if (slot->token == token) slot->removed = true;
    }
    std::erase_if(slots_, [token](const auto& slot) { return slot->token == token; });
  }

  // As Add, with a handle that removes the handler when it goes; it may
  // outlive the event.
  Subscription Subscribe(Handler handler, std::weak_ptr<const void> owner = {}) {
    Add(std::move(handler), std::move(owner));
    std::erase_if(slots_, [](const auto& slot) { return slot->removed; });
    return Subscription([slot = std::weak_ptr<Slot>(slots_.back())] {
      if (auto held = slot.lock()) held->removed = true;
    });
  }

  bool HasHandlers() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->Alive(); });
  }

  void Raise(Args... args) {
    const auto snapshot = slots_;
    for (const auto& slot : snapshot) {
      if (slot->removed) continue;
      if (!slot->Alive()) {
        Remove(slot->token);
        continue;
      }
      slot->handler(args...);
    }
  }

 private:
  struct Slot {
    int token = 0;
    Handler handler;
    std::weak_ptr<const void> owner;
    bool owned = false;
    bool removed = false;
    bool Alive() const { return !removed && (!owned || !owner.expired()); }
  };
  std::vector<std::shared_ptr<Slot>> slots_;
  int next_ = 1;
};

// An event that only its owner type raises, as a C# event: anyone may add
// and remove handlers, only Owner calls Raise.
template <class Owner, class... Args>
class Signal {
 public:
  using Handler = typename Event<Args...>::Handler;

  int Add(Handler handler, std::weak_ptr<const void> owner = {}) {
    return event_.Add(std::move(handler), std::move(owner));
  }
  Subscription Subscribe(Handler handler, std::weak_ptr<const void> owner = {}) {
    return event_.Subscribe(std::move(handler), std::move(owner));
  }
  void Remove(int token) { event_.Remove(token); }
  bool HasHandlers() const { return event_.HasHandlers(); }

 private:
  friend Owner;
  void Raise(Args... args) { event_.Raise(args...); }

  Event<Args...> event_;
};

}  // namespace engine

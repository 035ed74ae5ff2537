// Events and subscriptions: changes while raising, handles that outlive the source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Event.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Subscription.h"

using namespace engine;

namespace {

// ------------------------------------------------------------------ events

TEST(EventTest, HandlersChangedWhileRaisedWaitOrStop) {
  Event<int> event;
  std::vector<std::string> calls;
  Subscription second;
  Subscription added;
  Subscription first = event.Subscribe([&](int v) {
    calls.push_back("first " + std::to_string(v));
    second.Reset();
    if (!added.Active()) added = event.Subscribe([&](int w) { calls.push_back("added " + std::to_string(w)); });
  });
  second = event.Subscribe([&](int v) { calls.push_back("second " + std::to_string(v)); });
  event.Raise(1);
  event.Raise(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2", "added 2"}));
}

TEST(EventTest, HandlerMayEndItsOwnSubscriptionAndRaiseAgain) {
  Event<> event;
  int calls = 0;
  Subscription self;
  self = event.Subscribe([&] {
    ++calls;
    self.Reset();
    event.Raise();
  });
  event.Raise();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(event.HasHandlers());
}

// A subscription ends when its handle goes, wherever the handle has been
// moved, and a handle that outlives what it subscribed to ends quietly.
TEST(SubscriptionTest, EndsWithItsHandleAndMayOutliveTheSource) {
  Event<int> event;
  int calls = 0;
  Subscription kept;
  {
    Subscription first = event.Subscribe([&](int) { ++calls; });
    event.Raise(1);
    kept = std::move(first);
    EXPECT_FALSE(first.Active());  // NOLINT(bugprone-use-after-move)
  }
  event.Raise(2);
  EXPECT_EQ(calls, 2) << "the moved handle still holds the handler";
  kept.Reset();
  EXPECT_FALSE(event.HasHandlers());
  event.Raise(3);
  EXPECT_EQ(calls, 2);

  int services = 0;
  Subscription service;
  {
    Runtime rt;
    service = rt.SubscribeFrameService([&] { ++services; });
    rt.Step();
    Subscription replaced = rt.SubscribeFrameService([&] { services += 100; });
    replaced = rt.SubscribeFrameService([&] { services += 10; });  // the first one ends here
    rt.Step();
  }
  EXPECT_EQ(services, 1 + 1 + 10);
  service.Reset();  // the runtime is gone: nothing happens

  std::atomic<int> lines{0};
  {
    Subscription listener = Log::Listen([&](LogType, const std::string&, const std::string&) { ++lines; });
    Log::Info("seen");
  }
  Log::Info("not seen");
  EXPECT_EQ(lines.load(), 1);
  {
    auto source = std::make_unique<Event<>>();
    Subscription outlives = source->Subscribe([] {});
    source.reset();
  }
}

}  // namespace

// The analytics manager: which back-ends the start-up registers and
// initialises, how every event operation reaches the back-ends of its
// targets, opt-out, revenue and the trace of each back-end call.
#include <gtest/gtest.h>

#include <optional>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "engine/Runtime.h"
#include "engine/Trace.h"
#include "platform/analytics/ProductAnalytics.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/analytics/AbstractAnalyticsWithImpressionLevel.h"
#include "sdk/analytics/AnalyticsFactory.h"
#include "sdk/analytics/AnalyticsManager.h"
#include "sdk/SdkProcess.h"
#include "support/LogCapture.h"

using Kestrune::AbstractAnalytics;
using Kestrune::AnalyticsNetwork;
using Kestrune::AnalyticsTargets;
using Kestrune::IAnalyticsManager;
using Kestrune::Map;
using Kestrune::SettingsSDK;
using Kestrune::Analytics::AnalyticsFactory;
using Kestrune::Analytics::AnalyticsManager;
using engine::Json;

namespace {

// A back-end that writes every call it gets into a shared journal as
// "<label>:<call>".
template <class Base>
class Recording : public Base {
 public:
  // The journal is held by reference and shared by the back-ends of a test, so it shows the order
  // of calls across back-ends and not just within one. It has to outlive the calls made to them.
  Recording(std::string label, AnalyticsNetwork type, std::vector<std::string>& journal, bool initSetsFlag)
      : label_(std::move(label)), type_(type), journal_(journal), initSetsFlag_(initSetsFlag) {}

  AnalyticsNetwork GetType() const override { return type_; }
  void Init(bool allowPersonalized, bool isNewUser) override {
    Note("Init " + Flag(allowPersonalized) + " " + Flag(isNewUser));
    // A back-end made with initSetsFlag false looks uninitialised for good, as the native one
    // does. The call needs "this->" because isInited comes from a base that depends on the
    // template parameter, where plain name lookup doesn't search.
    if (initSetsFlag_) this->isInited(true);
  }
  void GetStatus() override {}
  void SetCollectDataAvailable(bool isAvailable) override { Note("SetCollectDataAvailable " + Flag(isAvailable)); }
  void SetUserProperties(const Map& dict) override { Note("SetUserProperties " + Json(dict).dump()); }
  void SetCustomerUserID(const std::string& id) override { Note("SetCustomerUserID " + id); }
  // "SendEvent name {table}" or "SendEvent name|text|text..."
  void SendEvent(const std::string& name, const Kestrune::EventParameters& parameters) override {
    // A table and texts would both be written if both were present, the table first. With the name
    // "e" and the texts "2" and "3" the result is "SendEvent e|2|3".
    std::string call = "SendEvent " + name;
    if (parameters.table) call += " " + Json(*parameters.table).dump();
    for (const std::string& text : parameters.texts) call += "|" + text;
    Note(call);
  }

 protected:
  static std::string Flag(bool value) { return value ? "1" : "0"; }
  void Note(const std::string& call) { journal_.push_back(label_ + ":" + call); }

 private:

  std::string label_;
  AnalyticsNetwork type_;
  std::vector<std::string>& journal_;
  bool initSetsFlag_;
};

// A recording back-end that takes revenue, and one that does not.
class RevenueRecording : public Recording<Kestrune::Analytics::AbstractAnalyticsWithImpressionLevel> {
 public:
  using Recording::Recording;
  void TrackRevenue(const std::string& item, double revenue, const std::string& currency, const std::string& title,
                    const std::string& category) override {
    // Numbers go through JSON for their short form: 0.0125 stays "0.0125", where std::to_string
    // would give "0.012500". An empty text leaves two commas side by side, which tells it from the
    // word "Null".
    Note("TrackRevenue " + item + "," + Json(revenue).dump() + "," + currency + "," + title + "," + category);
  }
  void TrackPurchase(const std::string& productId, const std::string& currencyCode, double unitPrice,
                     const std::string& receipt, const std::string& signature) override {
    Note("TrackPurchase " + productId + "," + currencyCode + "," + Json(unitPrice).dump() + "," + receipt + "," +
         signature);
  }
};
using NoRevenue = Recording<AbstractAnalytics>;

// Tests fill the back-end map and the queues first, then make a manager, start it and compare the
// journal. The queues belong to SettingsSDK and not to the manager, so the SdkProcess member
// brackets each test to keep them from leaking into the next.
class ManagerTest : public ::testing::Test {
 protected:

  // A manager on a plugin object whose back-ends come from `backends`; a
  // network without one has none.
  AnalyticsManager& Manager() {
    auto& object = runtime.CreateObject("Plugin");
    // The lambda replaces the factory and looks the network up when asked, so it sees the map as
    // it is at that time. It captures the fixture, which has to outlive the manager. A null result
    // is the manager's sign that a network has no back-end.
    return object.AddComponent<AnalyticsManager>([this](AnalyticsNetwork network) -> std::shared_ptr<AbstractAnalytics> {
      const auto it = backends.find(network);
      return it == backends.end() ? nullptr : it->second;
    });
  }
  // "A" (Amplitude, sets its flag), "K" (Kestrune, never sets it) and "D"
  // (the dummy of every other network, sets it).
  void StandardBackends() {
    backends[AnalyticsNetwork::Amplitude] = std::make_shared<RevenueRecording>("A", AnalyticsNetwork::Amplitude, journal, true);
    backends[AnalyticsNetwork::Kestrune] = std::make_shared<NoRevenue>("K", AnalyticsNetwork::Kestrune, journal, false);
    // One object serves six networks, so the tests can see whether the manager registers it once
    // or once per network. It reports Dummy whichever network it was fetched for, which matters
    // wherever targets are compared with GetType.
    const auto dummy = std::make_shared<NoRevenue>("D", AnalyticsNetwork::Dummy, journal, true);
    for (AnalyticsNetwork n : {AnalyticsNetwork::AppsFlyer, AnalyticsNetwork::Facebook, AnalyticsNetwork::Kochava,
                               AnalyticsNetwork::UnityAnalytics, AnalyticsNetwork::Tenjin, AnalyticsNetwork::Dummy}) {
      backends[n] = dummy;
    }
  }
  static void Queue(std::initializer_list<AnalyticsNetwork> networks) {
    for (AnalyticsNetwork n : networks) SettingsSDK::AddToAnalyticsNetworkQueue(n);
  }
  // Empties the journal while returning it, so each check covers only the calls since the last
  // one. Tests also call it without using the result, to drop the entries of the start-up.
  std::vector<std::string> Take() { return std::exchange(journal, {}); }
  // Gives the types the back-ends report, in order of registration, and not the networks they were
  // queued under: AppsFlyer served by the dummy shows up as "Dummy".
  static std::vector<std::string> Labels(const AnalyticsManager& manager) {
    std::vector<std::string> types;
    for (const auto& b : manager.analyticsNetworksWrappers()) types.push_back(Kestrune::ToString(b->GetType()));
    return types;
  }

  // Ended and made again where a test starts as a new process.
  std::optional<Kestrune::SdkProcess> sdkProcess{std::in_place};
  engine::Runtime runtime;
  std::map<AnalyticsNetwork, std::shared_ptr<AbstractAnalytics>> backends;
  std::vector<std::string> journal;
  LogCapture log;
};

TEST_F(ManagerTest, StartUpRegistersTheQueueAndMovesAppsFlyerToTheDelayedOne) {
  StandardBackends();
  Queue({AnalyticsNetwork::Amplitude, AnalyticsNetwork::AppsFlyer, AnalyticsNetwork::Kestrune});
  auto& manager = Manager();
  // The single argument arrives as the first flag of Init, while the new-user flag is false.
  // AppsFlyer is queued with the others but gets no Init here; it waits for SetDelayedValues.
  manager.SetValues(true);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A:Init 1 0", "K:Init 1 0"}));
  EXPECT_EQ(Labels(manager), (std::vector<std::string>{"Amplitude", "Kestrune"}));
  EXPECT_EQ(SettingsSDK::GetAnalyticsDelayedNetworksQueue(), (AnalyticsTargets{AnalyticsNetwork::AppsFlyer}));

  // The two arguments reach Init in swapped order: the first is the new-user flag and the second
  // the permission to personalise, so (true, false) is recorded as "Init 0 1".
  manager.SetDelayedValues(true, false);
  EXPECT_EQ(Take(), (std::vector<std::string>{"D:Init 0 1"}));
  EXPECT_EQ(Labels(manager), (std::vector<std::string>{"Amplitude", "Kestrune", "Dummy"}));

  // Again: the native back-end, whose flag stays false, starts again;
  // AppsFlyer is queued twice; nothing is registered twice.
  manager.SetValues(false);
  // Amplitude has its flag set and is passed over. The main queue isn't emptied by a start, which
  // is why the second call finds Kestrune and AppsFlyer in it again.
  EXPECT_EQ(Take(), (std::vector<std::string>{"K:Init 0 0"}));
  EXPECT_EQ(SettingsSDK::GetAnalyticsDelayedNetworksQueue(),
            (AnalyticsTargets{AnalyticsNetwork::AppsFlyer, AnalyticsNetwork::AppsFlyer}));
  // Both AppsFlyer entries lead to the dummy, which is already initialised and registered, so
  // neither a second Init nor a fourth wrapper appears.
  manager.SetDelayedValues(true, true);
  EXPECT_EQ(Take(), std::vector<std::string>{});
  EXPECT_EQ(Labels(manager).size(), 3u);
}

TEST_F(ManagerTest, ANetworkWithoutBackEndIsLoggedAndSkipped) {
  backends[AnalyticsNetwork::Kestrune] = std::make_shared<NoRevenue>("K", AnalyticsNetwork::Kestrune, journal, false);
  // Kochava comes first so that the test shows the loop going on after a failure: Kestrune, behind
  // it in the queue, is still initialised.
  Queue({AnalyticsNetwork::Kochava, AnalyticsNetwork::Kestrune});
  SettingsSDK::AddToDelayedAnalyticsNetworkQueue(AnalyticsNetwork::Tenjin);
  auto& manager = Manager();
  manager.SetValues(true);
  // The delayed queue treats a missing back-end like the main one: an error line with the name of
  // the network, and no entry in the journal.
  manager.SetDelayedValues(false, true);
  EXPECT_EQ(Take(), (std::vector<std::string>{"K:Init 1 0"}));
  EXPECT_TRUE(log.Has(engine::LogType::Error, "Analytics network Kochava error: unable to get wrapper."));
  EXPECT_TRUE(log.Has(engine::LogType::Error, "Analytics network Tenjin error: unable to get wrapper."));
}

// The 24 event operations: each reaches the registered back-ends of its
// target; a target list sends once per entry in order, a network listed
// twice receives twice; no match and an empty list send nothing.
struct EventOperation {
  std::string name;
  std::string call;  // what the back-end receives
  // The same operation is kept twice, once for a single network and once for a list, since the
  // manager has separate overloads. Both must give the back-end the same call text.
  std::function<void(IAnalyticsManager&, AnalyticsNetwork)> single;
  std::function<void(IAnalyticsManager&, const AnalyticsTargets&)> many;
};

// Six argument shapes, each plain and forced, make 12 entries; with a single and a list form in
// each that is 24 operations. The forced form expects the same call text as the plain one, so a
// back-end can't tell them apart.
std::vector<EventOperation> EventOperations() {
  const Map dict{{"level", 3}, {"win", true}};
  std::vector<EventOperation> ops;
  for (const bool forced : {false, true}) {
    const std::string kind = forced ? "SendEventForced" : "SendEvent";
    // Calls SendEvent or SendEventForced with the same arguments.
#define KESTRUNE_BOTH(m, ...) (forced ? m.SendEventForced(__VA_ARGS__) : m.SendEvent(__VA_ARGS__))
    // The lambdas capture by value because they are run after this function has returned, when
    // dict and forced no longer exist. This is the only shape that sends a table; the others send
    // texts.
    ops.push_back({kind + "(name, dict)", R"(SendEvent e {"level":3,"win":true})",
                   [=](IAnalyticsManager& m, AnalyticsNetwork t) { KESTRUNE_BOTH(m, "e", dict, t); },
                   [=](IAnalyticsManager& m, const AnalyticsTargets& t) { KESTRUNE_BOTH(m, "e", dict, t); }});
    // The first parameter is the event name itself, so nothing follows it in the expected call.
    ops.push_back({kind + "(p1)", "SendEvent e", [=](IAnalyticsManager& m, AnalyticsNetwork t) { KESTRUNE_BOTH(m, "e", t); },
                   [=](IAnalyticsManager& m, const AnalyticsTargets& t) { KESTRUNE_BOTH(m, "e", t); }});
    ops.push_back({kind + "(p1, p2)", "SendEvent e|2",
                   [=](IAnalyticsManager& m, AnalyticsNetwork t) { KESTRUNE_BOTH(m, "e", "2", t); },
                   [=](IAnalyticsManager& m, const AnalyticsTargets& t) { KESTRUNE_BOTH(m, "e", "2", t); }});
    ops.push_back({kind + "(p1..p3)", "SendEvent e|2|3",
                   [=](IAnalyticsManager& m, AnalyticsNetwork t) { KESTRUNE_BOTH(m, "e", "2", "3", t); },
                   [=](IAnalyticsManager& m, const AnalyticsTargets& t) { KESTRUNE_BOTH(m, "e", "2", "3", t); }});
    ops.push_back({kind + "(p1..p4)", "SendEvent e|2|3|4",
                   [=](IAnalyticsManager& m, AnalyticsNetwork t) { KESTRUNE_BOTH(m, "e", "2", "3", "4", t); },
                   [=](IAnalyticsManager& m, const AnalyticsTargets& t) { KESTRUNE_BOTH(m, "e", "2", "3", "4", t); }});
    // The longest shape: the name and four texts. The target is the last argument in every shape,
    // and its type picks the overload for one network or for a list.
    ops.push_back({kind + "(p1..p5)", "SendEvent e|2|3|4|5",
                   [=](IAnalyticsManager& m, AnalyticsNetwork t) { KESTRUNE_BOTH(m, "e", "2", "3", "4", "5", t); },
                   [=](IAnalyticsManager& m, const AnalyticsTargets& t) {
                     KESTRUNE_BOTH(m, "e", "2", "3", "4", "5", t);
                   }});
#undef KESTRUNE_BOTH
  }
  return ops;
}

TEST_F(ManagerTest, EveryEventOperationReachesTheBackEndsOfItsTargets) {
  StandardBackends();
  Queue({AnalyticsNetwork::Amplitude, AnalyticsNetwork::Kestrune});
  // The dummy goes through the delayed queue, so both ways of registering are covered and three
  // back-ends with different types are present.
  SettingsSDK::AddToDelayedAnalyticsNetworkQueue(AnalyticsNetwork::Dummy);
  auto& manager = Manager();
  manager.SetValues(true);
  manager.SetDelayedValues(false, true);
  Take();
  const auto ops = EventOperations();
  // Guards the table itself: an operation left out of EventOperations would otherwise go untested
  // without a failure.
  ASSERT_EQ(ops.size() * 2, 24u);
  for (const EventOperation& op : ops) {
    SCOPED_TRACE(op.name);
    // The exact comparison also shows that the two other back-ends got nothing.
    op.single(manager, AnalyticsNetwork::Amplitude);
    EXPECT_EQ(Take(), (std::vector<std::string>{"A:" + op.call}));
    op.single(manager, AnalyticsNetwork::Dummy);
    EXPECT_EQ(Take(), (std::vector<std::string>{"D:" + op.call}));
    // The dummy stands in for these networks but reports Dummy.
    op.single(manager, AnalyticsNetwork::Facebook);
    // The empty list does not mean all networks. One check after these three calls is enough,
    // since a stray entry from any of them would show up in it.
    op.many(manager, {});
    op.many(manager, {AnalyticsNetwork::Tenjin, AnalyticsNetwork::AppsFlyer});
    EXPECT_EQ(Take(), std::vector<std::string>{});
    // The order differs from that of registration, Amplitude before Kestrune, so the result shows
    // that the list decides the order and that its duplicates aren't merged.
    op.many(manager, {AnalyticsNetwork::Kestrune, AnalyticsNetwork::Amplitude, AnalyticsNetwork::Kestrune});
    EXPECT_EQ(Take(), (std::vector<std::string>{"K:" + op.call, "A:" + op.call, "K:" + op.call}));
  }
}

TEST_F(ManagerTest, EventsBeforeRegistrationAreNotKept) {
  StandardBackends();
  Queue({AnalyticsNetwork::Amplitude});
  auto& manager = Manager();
  // Being queued is not enough to receive events: Amplitude has no registered wrapper until
  // SetValues has run.
  manager.SendEvent("early", AnalyticsNetwork::Amplitude);
  manager.SetValues(true);
  Take();
  manager.SendEvent("late", AnalyticsNetwork::Amplitude);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A:SendEvent late"}));
}

TEST_F(ManagerTest, PropertiesIdentityAndRevenueGoWhereTheyBelong) {
  StandardBackends();
  Queue({AnalyticsNetwork::Amplitude, AnalyticsNetwork::Kestrune});
  // Fetched through the map this gives the dummy, so the three wrappers are A, K and D, of which
  // only A can take revenue.
  SettingsSDK::AddToDelayedAnalyticsNetworkQueue(AnalyticsNetwork::AppsFlyer);
  auto& manager = Manager();
  manager.SetValues(true);
  manager.SetDelayedValues(false, true);
  Take();

  // Properties have no target and go to all registered back-ends in order of registration, the
  // delayed one last. The customer ID below takes a target and reaches that one only.
  manager.SetUserProperties(Map{{"FullReferrerString", "utm=x"}});
  EXPECT_EQ(Take(), (std::vector<std::string>{R"(A:SetUserProperties {"FullReferrerString":"utm=x"})",
                                              R"(K:SetUserProperties {"FullReferrerString":"utm=x"})",
                                              R"(D:SetUserProperties {"FullReferrerString":"utm=x"})"}));
  manager.SetCustomerUserID("u-1", AnalyticsNetwork::Kestrune);
  EXPECT_EQ(Take(), (std::vector<std::string>{"K:SetCustomerUserID u-1"}));

  // Only back-ends that take revenue get it, absent texts as "Null"; an
  // empty text stays empty.
  manager.ImpressionLevelTrackRevenue("Mopub", 0.0125, std::nullopt, "af_interstitial", "impression");
  EXPECT_EQ(Take(), (std::vector<std::string>{"A:TrackRevenue Mopub,0.0125,Null,af_interstitial,impression"}));
  // An absent item and category become "Null" and the empty title stays empty, which gives
  // "Null,0.5,USD,,Null". K and D are skipped without an entry.
  manager.ImpressionLevelTrackRevenue(std::nullopt, 0.5, "USD", "", std::nullopt);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A:TrackRevenue Null,0.5,USD,,Null"}));
  manager.ImpressionLevelTrackPurchase("gems", std::nullopt, 1.99, "", "sig");
  EXPECT_EQ(Take(), (std::vector<std::string>{"A:TrackPurchase gems,Null,1.99,,sig"}));
}

TEST_F(ManagerTest, OptOutReachesTheQueuedNetworksEvenBeforeStartUp) {
  StandardBackends();
  Queue({AnalyticsNetwork::Amplitude, AnalyticsNetwork::Kestrune});
  SettingsSDK::AddToDelayedAnalyticsNetworkQueue(AnalyticsNetwork::AppsFlyer);
  auto& manager = Manager();
  // The argument is handed on unchanged as the availability of data, so false is the value that
  // opts out. The back-ends are taken from the main queue, as nothing is registered yet; AppsFlyer
  // in the delayed queue isn't reached.
  manager.SetOptOut(false);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A:SetCollectDataAvailable 0", "K:SetCollectDataAvailable 0"}));
  // Reaching a back-end for the opt-out doesn't register it, so a later start still has to do
  // that.
  EXPECT_TRUE(manager.analyticsNetworksWrappers().empty());
}

// With the factory's own back-ends: the shared dummy is registered once, and
// opting out before the start-up makes the product-analytics back-end and
// opts its client out.
TEST_F(ManagerTest, FactoryBackEndsShareOneDummyAndOptOutMakesMissingOnes) {
  // The pointers are compared, not just the types: two networks without a back-end of their own
  // get the same object.
  EXPECT_EQ(AnalyticsFactory::GetWrapperFor(AnalyticsNetwork::Facebook),
            AnalyticsFactory::GetWrapperFor(AnalyticsNetwork::Tenjin));
  EXPECT_EQ(AnalyticsFactory::GetWrapperFor(AnalyticsNetwork::Facebook)->GetType(), AnalyticsNetwork::Dummy);
  EXPECT_EQ(AnalyticsFactory::GetWrapperFor(AnalyticsNetwork::Kestrune)->GetType(), AnalyticsNetwork::Kestrune);
  EXPECT_EQ(AnalyticsFactory::GetWrapperFor(AnalyticsNetwork::Amplitude)->GetType(), AnalyticsNetwork::Amplitude);

  Queue({AnalyticsNetwork::Facebook, AnalyticsNetwork::Kochava, AnalyticsNetwork::Tenjin});
  auto& object = runtime.CreateObject("Plugin");
  auto& manager = object.AddComponent<AnalyticsManager>();
  manager.SetValues(true);
  // Three queued networks and two starts offer the same dummy six times, yet one wrapper is
  // expected.
  manager.SetValues(true);
  ASSERT_EQ(manager.analyticsNetworksWrappers().size(), 1u);
  EXPECT_EQ(manager.analyticsNetworksWrappers()[0], AnalyticsFactory::GetDummy());
  // Targets are matched against the type a back-end reports, so the dummy registered on behalf of
  // Facebook doesn't receive events for Facebook, only those for Dummy.
  manager.SendEvent("to_facebook", AnalyticsNetwork::Facebook);
  manager.SendEvent("to_dummy", "x", AnalyticsNetwork::Dummy);
  EXPECT_FALSE(log.AnyContains("Analytics sendEvent to_facebook"));
  EXPECT_TRUE(log.Has(engine::LogType::Info, "Analytics sendEvent to_dummy, x"));

  // From here the test acts as a new process: the queue starts again with Amplitude alone, without
  // the three networks from above.
  sdkProcess.reset();
  sdkProcess.emplace();
  auto& client = platform::analytics::ProductAnalytics::Instance();
  Queue({AnalyticsNetwork::Amplitude});
  // A second manager on the same object, opted out without SetValues. The client's own state is
  // checked because this back-end comes from the factory and writes no journal.
  object.AddComponent<AnalyticsManager>().SetOptOut(false);
  EXPECT_TRUE(client.OptOut());
}

TEST_F(ManagerTest, EveryBackEndCallIsTraced) {
  StandardBackends();
  Queue({AnalyticsNetwork::Amplitude, AnalyticsNetwork::Kestrune});
  std::vector<Json> traced;
  // Other trace events are filtered out. The lambda writes into a local vector by reference, so
  // the handle is reset below before the results are compared.
  auto tracing = engine::Trace::Listen([&](const std::string& ev, const Json& fields) {
    if (ev == "analytics_call") traced.push_back(fields);
  });
  auto& manager = Manager();
  manager.SetValues(true);
  manager.SendEvent("GameOver", Map{{"Level", 4}}, AnalyticsTargets{AnalyticsNetwork::Kestrune});
  manager.SendEvent("e", "2", AnalyticsNetwork::Amplitude);
  // Kestrune is registered but takes no revenue, so a single trace entry is expected, for
  // Amplitude.
  manager.ImpressionLevelTrackRevenue("Mopub", 0.01, "USD", "af_rewarded", "impression");
  manager.SetOptOut(true);
  tracing.Reset();
  // Entries are in call order, and one manager call gives one entry per back-end it reaches: the
  // start and the opt-out give two each. The arguments are those the back-end gets, so Init shows
  // both flags, a table stays an object and texts follow the event name.
  const std::vector<Json> expected = {
      {{"network", "Amplitude"}, {"op", "Init"}, {"args", {true, false}}},
      {{"network", "Kestrune"}, {"op", "Init"}, {"args", {true, false}}},
      {{"network", "Kestrune"}, {"op", "SendEvent"}, {"args", Json::array({"GameOver", {{"Level", 4}}})}},
      {{"network", "Amplitude"}, {"op", "SendEvent"}, {"args", {"e", "2"}}},
      {{"network", "Amplitude"},
       {"op", "TrackRevenue"},
       {"args", {"Mopub", 0.01, "USD", "af_rewarded", "impression"}}},
      {{"network", "Amplitude"}, {"op", "SetCollectDataAvailable"}, {"args", {true}}},
      {{"network", "Kestrune"}, {"op", "SetCollectDataAvailable"}, {"args", {true}}},
  };
  EXPECT_EQ(traced, expected);
}

}  // namespace

// The analytics back-ends: the product-analytics one (API key from the token
// store, the playing-days property, parameters, revenue and purchases in US
// dollars), the maker's one through the native SDK, and the logging dummy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Clock.h"
#include "engine/Json.h"
#include "engine/KeyValueStore.h"
#include "engine/NativeBridge.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "engine/SettingsAssets.h"
#include "platform/analytics/ProductAnalytics.h"
#include "platform/kestrune/KestruneApplication.h"
#include "sdk/ads/KestruneAds.h"
#include "sdk/analytics/AmplitudeAnalytics.h"
#include "sdk/analytics/CurrencyConverter.h"
#include "sdk/analytics/DummyAnalytics.h"
#include "sdk/analytics/KestruneAnalytics.h"
#include "sdk/config/KestruneIDChecker.h"
#include "sdk/SdkProcess.h"
#include "support/EventTexts.h"
#include "support/LogCapture.h"
#include "support/ProductAnalyticsServers.h"

namespace fs = std::filesystem;
using analytics_test::BatchServer;
using analytics_test::WaitUntil;
using Kestrune::AmplitudeAnalytics;
using Kestrune::Map;
using engine::Json;
using platform::analytics::ProductAnalytics;

namespace {

// 2027-03-01 12:00:00 UTC, and the same moment in seconds since 2010.
const engine::WallClock::TimePoint kNow =
    std::chrono::sys_days{std::chrono::year{2027} / 3 / 1} + std::chrono::hours(12);
// As a worked value, the moment is Unix second 1803902400; less 1262304000 that gives 541598400,
// the number expected in the prefs when a back-end records a first start now.
const std::int64_t kNowSince2010 = std::chrono::duration_cast<std::chrono::seconds>(kNow.time_since_epoch()).count() -
                                   1262304000;

// The engine gets raw pointers to the prefs and the clock of the fixture. The members are built
// before the constructor body runs and destroyed after the destructor body, so both pointers are
// valid while installed and withdrawn before their targets die.
class BackendTest : public ::testing::Test {
 protected:
  BackendTest() {
    fs::create_directories(dir);
    engine::InstallPrefs(&prefs);
    engine::InstallWallClock(&clock);
  }
  ~BackendTest() override {
    engine::InstallPrefs(nullptr);
    engine::InstallWallClock(nullptr);
    engine::SetResourcesDirectory({});
    // The overload with an error code keeps a failed removal from throwing, which would end the
    // whole test run when it happened inside a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Tokens of the configuration asset: global params of this build.
  void UseTokens(const Json& params) {
    fs::create_directories(dir / "resources");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the directory is handed to the engine below.
    std::ofstream(dir / "resources" / "KestruneIDSettings.json")
        << Json{{"JsonString", {{"params", params}, {"platforms", Json::array()}}}}.dump();
    engine::SetResourcesDirectory(dir / "resources");
    // A test may write several token files in one process, as the key test does in its loop, so
    // the token storage is reset after each write.
    Kestrune::IDChecker::KestruneIDChecker::ResetLocalTokenStorage();
  }

  // A client of its own that uploads to server once Init gave it a key.
  std::unique_ptr<ProductAnalytics> Client(const BatchServer& server) {
    platform::analytics::ProductAnalyticsOptions options;
    // An hour is far longer than a test runs, so uploads don't depend on the timer: Sent triggers
    // them with Flush.
    options.flushInterval = std::chrono::hours(1);
    auto client = std::make_unique<ProductAnalytics>(options);
    client->Configure(dir / "data", server.Url());
    return client;
  }

  // Everything the client took, once it is all sent.
  static std::vector<Json> Sent(ProductAnalytics& client, const BatchServer& server) {
    // The flush need not be finished when it returns, hence the wait for an empty queue before the
    // server is asked. The check is an EXPECT because ASSERT can't be used in a function that
    // returns a value; after a timeout the caller still gets what has arrived.
    client.Flush();
    EXPECT_TRUE(WaitUntil([&] { return client.QueuedEvents() == 0; }));
    return server.Accepted();
  }

  // The process id keeps test processes that run side by side apart. Tests within one process
  // share the path, so they rely on the destructor to empty it.
  fs::path dir = fs::temp_directory_path() / ("cubeflow-backends-" + std::to_string(::getpid()));
  Kestrune::SdkProcess sdkProcess;
  engine::KeyValueStore prefs;
  engine::ManualWallClock clock{kNow};
  LogCapture log;
};

TEST_F(BackendTest, PlayingDaysCountWholeDaysSinceTheFirstStart) {
  struct DaysCase {
    const char* stored;  // nullptr: no first start yet
    std::int64_t secondsAgo;
    int days;
    bool rewritten;
  };
  // An empty text stands for a valid first start the given seconds ago. 86399 seconds is still day
  // 0, 86400 is day 1 and 864005 is day 10, so the count rounds down. Texts that aren't a positive
  // number count as no first start and are replaced by the present moment.
  const DaysCase cases[] = {
      {nullptr, 0, 0, true},  {"", 86399, 0, false},       {"", 86400, 1, false},
      {"", 86400 * 10 + 5, 10, false},
      // A clock set back before the first start: day 0, the first start kept.
      {"", -3600 * 30, 0, false},
      {"garbage", 0, 0, true}, {"0", 0, 0, true},          {"-5", 0, 0, true},
  };
  for (const DaysCase& c : cases) {
    // Three sources for the stored text: the literal of the case, the computed second for an empty
    // literal, or nothing for nullptr. For 86400 seconds ago it is 541598400 - 86400 = 541512000.
    const std::string stored = c.stored ? (*c.stored ? c.stored : std::to_string(kNowSince2010 - c.secondsAgo)) : "";
    if (c.stored) {
      prefs.SetString(AmplitudeAnalytics::kFirstOpenKey, stored);
    } else {
      prefs.DeleteKey(AmplitudeAnalytics::kFirstOpenKey);
    }
    // The prefs must be set before this line, since a back-end settles its count once; a new one
    // is made for each case.
    AmplitudeAnalytics backend;
    EXPECT_EQ(backend.daysOfPlaying(), c.days) << stored << " " << c.secondsAgo;
    EXPECT_EQ(prefs.GetString(AmplitudeAnalytics::kFirstOpenKey),
              c.rewritten ? std::to_string(kNowSince2010) : stored);
    // Counted once per back-end, however long the process runs.
    clock.Advance(std::chrono::hours(24 * 3));
    EXPECT_EQ(backend.daysOfPlaying(), c.days);
    // Without this the three days would add up over the cases: the one expecting day 1 would find
    // day 4 or more.
    clock.Set(kNow);
  }
}

TEST_F(BackendTest, InitTakesTheKeyOfTheTokenStore) {
  struct KeyCase {
    Json tokens;
    std::string key;  // empty: no api key
  };
  // The platform-specific token wins over the general one and also works alone. A store with only
  // other tokens gives no key, and then neither the back-end nor its client becomes initialised.
  const KeyCase cases[] = {
      {{{"amplitude", "key-amplitude"}}, "key-amplitude"},
      {{{"amplitude", "key-amplitude"}, {"amplitude_platform", "key-platform"}}, "key-platform"},
      {{{"amplitude_platform", "key-platform"}}, "key-platform"},
      {{{"kestrune_token", "k"}}, ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.tokens.dump());
    UseTokens(c.tokens);
    BatchServer server;
    auto client = Client(server);
    AmplitudeAnalytics backend(*client);
    backend.Init(true, false);
    EXPECT_EQ(backend.isInited(), !c.key.empty());
    EXPECT_EQ(client->IsInitialized(), !c.key.empty());
    // The capture spans the whole test, so the case without a key has to stay last: its error line
    // would still be found when later cases expect none.
    EXPECT_EQ(log.Has(engine::LogType::Error, "Amplitude has no api key"), c.key.empty());
    if (c.key.empty()) continue;
    backend.SendEvent("StartSession", {});
    EXPECT_EQ(Sent(*client, server).size(), 1u);
    for (const auto& request : server.Requests()) EXPECT_EQ(request.json["api_key"], c.key);
    // The client goes before its data directory is deleted, and the next case starts with an empty
    // one. The back-end refers to this client and takes no further calls.
    client.reset();
    fs::remove_all(dir / "data");
  }
}

TEST_F(BackendTest, EventsRevenueAndPurchasesCarryThePlayingDays) {
  UseTokens({{"amplitude", "key-amplitude"}});
  // 172807 seconds ago, seven more than two days, which gives the 2 expected in each event. It is
  // stored before the back-end is made, because the count is not renewed later.
  prefs.SetString(AmplitudeAnalytics::kFirstOpenKey, std::to_string(kNowSince2010 - 2 * 86400 - 7));
  // The converter needs its rates before the purchases: both currencies are quoted against one
  // base, so pounds become dollars by dividing by 0.85 and multiplying by 1.1. XYZ is left out on
  // purpose to give a currency without a rate.
  Kestrune::CurrencyConverter::ParseResult({Kestrune::WWWLoaderResultStatus::Success,
                                            R"({"rates": {"USD": 1.1, "GBP": 0.85}})"});
  BatchServer server;
  auto client = Client(server);
  AmplitudeAnalytics backend(*client);
  backend.Init(true, false);
  backend.SendEvent("level", Texts{"3", "win"}.Parameters());
  backend.SendEvent("GameOver", TableOf(Map{{"Level", 4}, {"Progress", 0.5}}));
  backend.TrackRevenue("Mopub", 0.0125, "USD", "af_interstitial", "impression");
  backend.TrackPurchase("gems_100", "gbp", 1.0, "receipt", "signature");
  backend.TrackPurchase("coins", "XYZ", 1.0, "", "");
  const auto events = Sent(*client, server);

  // Each sets the playing days itself.
  ASSERT_EQ(events.size(), 5u);
  for (const Json& event : events) {
    EXPECT_EQ(event["user_properties"], (Json{{"$set", {{"playing_days", 2}}}})) << event.dump();
  }
  EXPECT_EQ(events[0]["event_type"], "level");
  EXPECT_EQ(events[0]["event_properties"], (Json{{"parameter 1", "3"}, {"parameter 2", "win"}}));
  EXPECT_EQ(events[1]["event_properties"], (Json{{"Level", 4}, {"Progress", 0.5}}));
  // The fourth argument, not the first, becomes the product. The price of an impression is sent as
  // given, without the 70 % share taken from purchases.
  EXPECT_EQ(events[2]["productId"], "af_interstitial");
  EXPECT_DOUBLE_EQ(events[2]["price"].get<double>(), 0.0125);
  EXPECT_EQ(events[2]["quantity"], 1);
  // 70 % of the price in single precision, in dollars.
  const double usd = 1.1 * (1.0 * static_cast<double>(0.7f) / 0.85);
  // One pound at 70 % is about 0.82 in the base currency and about 0.906 dollars. The lower-case
  // code finds the GBP rate.
  EXPECT_EQ(events[3]["productId"], "gems_100");
  EXPECT_DOUBLE_EQ(events[3]["price"].get<double>(), usd);
  EXPECT_EQ(events[4]["productId"], "coins");
  // A currency without a rate doesn't drop the purchase: it is sent and logged with price 0.
  EXPECT_EQ(events[4]["price"].get<double>(), 0.0);
  EXPECT_TRUE(log.Has(engine::LogType::Info, "Purchase: gems_100, price is USD" + Json(usd).dump()));
  EXPECT_TRUE(log.Has(engine::LogType::Info, "Purchase: coins, price is USD0"));

  backend.SetCollectDataAvailable(false);
  // The meaning is inverted on the way: data not available for collection means the client is
  // opted out, and the second call takes that back.
  EXPECT_TRUE(client->OptOut());
  backend.SetCollectDataAvailable(true);
  EXPECT_FALSE(client->OptOut());
}

TEST_F(BackendTest, DummyOnlyLogs) {
  Kestrune::DummyAnalytics dummy;
  EXPECT_FALSE(dummy.isInited());
  dummy.Init(false, false);
  EXPECT_TRUE(dummy.isInited());
  EXPECT_EQ(dummy.GetType(), Kestrune::AnalyticsNetwork::Dummy);
  // Opened after Init, so the exact list below holds only what the event and property calls log.
  LogCapture lines(engine::LogType::Info);
  dummy.SendEvent("start", {});
  dummy.SendEvent("level", Texts{"3", "win"}.Parameters());
  dummy.SendEvent("a", Texts{"b", "c", "d", "e"}.Parameters());
  // Only the event name of a table event is logged; its keys and values stay out of the line.
  dummy.SendEvent("table", TableOf(Map{{"secret", "not logged"}}));
  dummy.SetUserProperties(Map{{"x", 1}});
  dummy.SetCustomerUserID("u-1");
  EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"Analytics sendEvent start", "Analytics sendEvent level, 3, win",
                                                     "Analytics sendEvent a, b, c, d, e", "Analytics sendEvent table",
                                                     "Analytics SetUserProperties", "Analytics SetCustomerUserID"}));
}

// The maker's back-end reaches the desktop native class through the
// KestruneAds component of the scenes.
TEST_F(BackendTest, KestruneSendsThroughTheNativeSdkOnceItHasTheComponent) {
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  platform::kestrune::KestruneApplication::Install(dir / "data", "utm_source=test");
  std::vector<std::vector<std::string>> native;
  // The sink writes into a local vector by reference, in the order in which the native class
  // receives the calls.
  platform::kestrune::KestruneApplication::SetEventSink([&](const auto& texts) { native.push_back(texts); });
  Kestrune::KestruneAnalytics backend;

  backend.Init(true, false);
  backend.SendEvent("dropped", {});
  EXPECT_TRUE(native.empty()) << "no component yet";

  runtime.CreateObject("Plugin").AddComponent<Kestrune::KestruneAds>();
  // Init has to be repeated once the component exists. The event sent before that is lost, not
  // replayed, as the expected list starts with the init entry.
  backend.Init(true, false);
  // The flag stays false even after a start that worked, so it can't tell whether this back-end
  // sends.
  EXPECT_FALSE(backend.isInited());
  EXPECT_TRUE(platform::kestrune::KestruneApplication::Personalized());
  backend.SendEvent("level", Texts{"3", "win"}.Parameters());
  // A table travels as one text, "key: value; " for each entry, with nothing in place of a null.
  // An empty table still passes an empty text, so the native call has two parts.
  backend.SendEvent("GameOver", TableOf(Map{{"Level", 4}, {"name", "x"}, {"none", nullptr}}));
  backend.SendEvent("empty", TableOf(Map{}));
  EXPECT_EQ(native, (std::vector<std::vector<std::string>>{{"init", "personalized"},
                                                           {"level", "3", "win"},
                                                           {"GameOver", "Level: 4; name: x; none: ; "},
                                                           {"empty", ""}}));

  // A native class that went away fails once in the log, not in the caller.
  platform::kestrune::KestruneApplication::Uninstall();
  native.clear();
  // This capture starts after the native class is gone. One start and two events then fail, yet a
  // single error line is expected.
  LogCapture errors(engine::LogType::Error);
  backend.Init(false, false);
  backend.SendEvent("a", {});
  backend.SendEvent("b", {});
  EXPECT_TRUE(native.empty());
  EXPECT_EQ(errors.Count(), 1u);
  EXPECT_TRUE(errors.AnyContains("KestruneAnalytics: native"));
}

}  // namespace

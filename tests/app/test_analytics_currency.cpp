// Currency conversion and the web loader: the rates request of the previous
// day against a local rates service, the answer's parsing (of any shape), the
// conversion to US dollars, time-outs, and cubeflow rates.
#include <gtest/gtest.h>

#include <optional>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/RatesCommand.h"
#include "engine/Clock.h"
#include "engine/Runtime.h"
#include "engine/Services.h"
#include "engine/SettingsAssets.h"
#include "sdk/analytics/CurrencyConverter.h"
#include "sdk/analytics/WWWLoader.h"
#include "support/LogCapture.h"
#include "support/ProductAnalyticsServers.h"
#include "support/RatesServer.h"
#include "support/ToolCommand.h"
#include "sdk/SdkProcess.h"

namespace fs = std::filesystem;
using analytics_test::RatesServer;
using Kestrune::CurrencyConverter;
using Kestrune::WWWLoader;
using Kestrune::WWWLoaderResult;
using Kestrune::WWWLoaderResultStatus;
using Json = nlohmann::json;

namespace {

constexpr const char* kAccessKey = "4bccf8a655176bdd196f12f9e6422d89";

// The last three entries are there to be refused: a zero, a negative number and a number written
// as text.
const Json kRates =
    Json::parse(R"({"USD": 1.08, "GBP": 0.86, "JPY": 158, "ZERO": 0, "NEGATIVE": -1.2, "TEXT": "1.2"})");

WWWLoaderResult Answer(const std::string& body) { return {WWWLoaderResultStatus::Success, body}; }

engine::WallClock::TimePoint Utc(int y, unsigned m, unsigned d, int hours, int minutes = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours * 1h + minutes * 1min;
}

class CurrencyTest : public ::testing::Test {
 protected:
  // Ended and made again where a test runs a tool as a new process would.
  std::optional<Kestrune::SdkProcess> sdkProcess{std::in_place};
  // Clock and resources folder are process-wide, so they are put back for the next test. The
  // error_code form of remove_all does not throw, which matters in a destructor, and a folder that
  // was never made is no error.
  ~CurrencyTest() override {
    engine::InstallWallClock(nullptr);
    engine::SetResourcesDirectory({});
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A resources folder whose CurrencyConverter asset names the service.
  void UseSettings(const std::string& baseAddress, const std::string& accessKey) {
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the folder is put to use. A second call in one test replaces the file.
    std::ofstream(dir / "CurrencyConverter.json")
        << Json{{"rates base address", baseAddress}, {"rates access key", accessKey}}.dump();
    engine::SetResourcesDirectory(dir);
  }

  // Steps frames until the day's request has an outcome.
  bool StepUntilAnswered(engine::Runtime& runtime) {
    // Each poll plays one frame. The wait ends on any state but Loading, including a failure or no
    // request at all, so callers still check which state it was.
    return analytics_test::WaitUntil([&] {
      runtime.Step();
      return CurrencyConverter::RequestState() != CurrencyConverter::State::Loading;
    });
  }

  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("cubeflow-rates-" + std::to_string(::getpid()));
  LogCapture log;
};

struct ConversionCase {
  const char* code;
  double price;
  double usd;
};

TEST_F(CurrencyTest, ConvertsWithTheLoadedRatesAndGivesZeroWhenItCannot) {
  EXPECT_EQ(CurrencyConverter::ConvertToUSD("GBP", 10.0), 0.0) << "before the answer";
  CurrencyConverter::ParseResult(Answer(Json{{"rates", kRates}}.dump()));
  ASSERT_EQ(CurrencyConverter::RequestState(), CurrencyConverter::State::Loaded);
  // Rates are per euro, so a price is divided by its own rate and multiplied by the dollar's: 10
  // GBP / 0.86 = 11.63 EUR, times 1.08 = 12.56 USD. Codes match in any letter case; an unknown,
  // empty or unusable one gives 0.
  const ConversionCase cases[] = {
      {"USD", 12.5, 12.5},  {"usd", 12.5, 12.5},           {"GBP", 10.0, 1.08 * (10.0 / 0.86)},
      {"gBp", 10.0, 1.08 * (10.0 / 0.86)}, {"JPY", 1000.0, 1.08 * (1000.0 / 158)},
      {"XYZ", 1.0, 0.0},    {"", 1.0, 0.0},               {"ZERO", 1.0, 0.0},
      {"NEGATIVE", 1.0, 0.0}, {"TEXT", 1.0, 0.0},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_NEAR(CurrencyConverter::ConvertToUSD(c.code, c.price), c.usd, 1e-12) << c.code;
  }
  // Without a USD rate nothing converts.
  CurrencyConverter::ParseResult(Answer(R"({"rates": {"GBP": 0.86}})"));
  // The new table replaces the old one instead of being merged into it; a USD rate kept from
  // before would give 12.56 here.
  EXPECT_EQ(CurrencyConverter::ConvertToUSD("GBP", 10.0), 0.0);
}

TEST_F(CurrencyTest, AnswersWithoutRatesLeaveTheTableAsItWas) {
  CurrencyConverter::ParseResult(Answer(Json{{"rates", kRates}}.dump()));
  // A failed load, text that is not JSON, an array, an object without "rates" and an empty body:
  // each must leave the first table in place, so 0.86 GBP, which is one euro, still gives 1.08
  // USD.
  for (const WWWLoaderResult& result : {WWWLoaderResult{WWWLoaderResultStatus::Fail, ""}, Answer("not json"),
                                        Answer("[1, 2]"), Answer(R"({"success": false})"), Answer("")}) {
    CurrencyConverter::ParseResult(result);
    EXPECT_NEAR(CurrencyConverter::ConvertToUSD("GBP", 0.86), 1.08, 1e-12) << result.Result;
  }
  // "rates" that is not a table leaves none.
  CurrencyConverter::ParseResult(Answer(R"({"rates": 5})"));
  EXPECT_FALSE(CurrencyConverter::currencyValues());
  // Dollars to dollars gives 0 as well: without a table there is no shortcut for USD.
  EXPECT_EQ(CurrencyConverter::ConvertToUSD("USD", 1.0), 0.0);
}

// Answers of every shape, seeded: parsing never fails and a conversion is a
// finite number, 0 while no table is held.
TEST_F(CurrencyTest, AnswersOfAnyShapeNeverFailAConversion) {
  // The fixed seed gives the same sequence on every run, so a failing body can be reproduced.
  std::mt19937 random(20261224);
  // JSON tokens to be strung together at random, among them a byte that is not valid UTF-8, an
  // escaped NUL and a number near the top of a double's range.
  const std::vector<std::string> pieces = {"{", "}", "[", "]", "\"rates\"", ":", ",", "\"USD\"", "\"gbp\"", "1e308",
                                           "-0", "0", "null", "true", "\"x\"", "1.5", "\xff", "\"\\u0000\"", " "};
  // Infinity and NaN are among the prices, and a huge price can overflow in the arithmetic; the
  // result still has to be finite.
  const double limits[] = {0.0, 1.0, -3.5, 1e308, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    if (round % 3 == 0) {
      // A well-formed answer with random values under "rates".
      Json rates = Json::object();
      // "USD" and "usd" can both be in one answer, which tries two keys that differ in letter case
      // alone.
      for (const char* code : {"USD", "GBP", "usd"}) {
        switch (random() % 5) {
          // The divisor can be 0, which gives infinity or NaN; the JSON library writes either as
          // null, so this case also yields null rates.
          case 0: rates[code] = static_cast<double>(random()) / (random() % 7); break;
          case 1: rates[code] = "text"; break;
          case 2: rates[code] = nullptr; break;
          case 3: rates[code] = Json::array({1, 2}); break;
          default: break;
        }
      }
      body = Json{{"rates", rates}}.dump();
    } else {
      for (int n = static_cast<int>(random() % 12); n > 0; --n) body += pieces[random() % pieces.size()];
    }
    // A table survives the rounds whose body has no "rates", so conversions in those rounds run on
    // rates from an earlier one.
    CurrencyConverter::ParseResult(Answer(body));
    for (const char* code : {"USD", "gbp", "", "XYZ"}) {
      const double usd = CurrencyConverter::ConvertToUSD(code, limits[random() % std::size(limits)]);
      ASSERT_TRUE(std::isfinite(usd)) << body;
      if (!CurrencyConverter::currencyValues()) {
        ASSERT_EQ(usd, 0.0) << body;
      }
    }
  }
}

TEST_F(CurrencyTest, BreakTimeIsTruncatedToWholeSeconds) {
  // The fraction is dropped, not rounded: 2.9 gives 2 and 0.5 gives 0. Negative values and NaN
  // give 0 and 1e30 is held at INT_MAX, since converting such a float straight to int is undefined
  // in C++ when the value does not fit.
  const std::pair<float, int> cases[] = {{2.9f, 2},  {20.0f, 20}, {1.0f, 1},
                                         {0.5f, 0},  {-3.0f, 0},  {std::numeric_limits<float>::quiet_NaN(), 0},
                                         {1e30f, INT_MAX}};
  for (const auto& [breakTime, seconds] : cases) EXPECT_EQ(WWWLoader::TimeoutSeconds(breakTime), seconds) << breakTime;
  EXPECT_EQ(CurrencyConverter::kBreakTime, 20.0f);
}

TEST_F(CurrencyTest, RequestsThePreviousLocalDay) {
  struct DayCase {
    engine::WallClock::TimePoint utc;
    // Seconds that local time is ahead of UTC; negative when it is behind.
    std::int64_t offset;
    const char* previous;
  };
  // The first three cross the end of a month, a leap day and the end of a year. With +3600, 23:30
  // UTC on 1 March is 00:30 on 2 March locally, so the previous day is 1 March; with -3600, 00:30
  // UTC on 1 March is still 28 February, which gives the 27th.
  const DayCase cases[] = {
      {Utc(2027, 3, 1, 10), 0, "2027-02-28"},
      {Utc(2028, 3, 1, 10), 0, "2028-02-29"},
      {Utc(2027, 1, 1, 0, 5), 0, "2026-12-31"},
      // Local midnight is not UTC midnight.
      {Utc(2027, 3, 1, 23, 30), 3600, "2027-03-01"},
      {Utc(2027, 3, 1, 0, 30), -3600, "2027-02-27"},
  };
  engine::ManualWallClock clock;
  engine::InstallWallClock(&clock);
  for (const DayCase& c : cases) {
    clock.Set(c.utc);
    clock.SetOffset(c.offset);
    EXPECT_EQ(CurrencyConverter::PreviousDay(), c.previous);
  }
  // The query asks for rates with the euro as base, which the conversion relies on when it goes
  // through the USD rate.
  EXPECT_EQ(CurrencyConverter::RequestAddress({"https://rates.example", "k"}, "2027-02-28"),
            "https://rates.example/currency/2027-02-28/?access_key=k&base=EUR");
}

TEST_F(CurrencyTest, InitLoadsTheDayFromTheConfiguredServiceWithoutLoggingTheKey) {
  RatesServer service(kAccessKey, kRates);
  // The address in the settings cannot resolve, so a successful load shows that SetBaseAddress
  // takes precedence over the asset. It has to be called before Init.
  UseSettings("http://unused.invalid", kAccessKey);
  CurrencyConverter::SetBaseAddress(service.BaseUrl());
  engine::ManualWallClock clock(Utc(2027, 3, 1, 9));
  engine::InstallWallClock(&clock);
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  CurrencyConverter::Init();
  ASSERT_TRUE(StepUntilAnswered(runtime));

  // Checked separately because the wait above also ends when the request fails.
  ASSERT_EQ(CurrencyConverter::RequestState(), CurrencyConverter::State::Loaded);
  EXPECT_NEAR(CurrencyConverter::ConvertToUSD("gbp", 0.86), 1.08, 1e-12);
  const auto requests = service.Requests();
  // One request for the day, though many frames may have been played while it was out.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].day, "2027-02-28");
  EXPECT_EQ(requests[0].accessKey, kAccessKey);
  EXPECT_EQ(requests[0].base, "EUR");
  EXPECT_TRUE(log.Has(engine::LogType::Info, "LOADING: CurrencyConverter for date 2027-02-28"));
  EXPECT_FALSE(log.AnyContains(kAccessKey));
  // The loader's object survives scene loads.
  Kestrune::WWWLoader* loader = runtime.FindFirstActive<WWWLoader>();
  ASSERT_NE(loader, nullptr);
  EXPECT_TRUE(loader->gameObject().SurvivesSceneLoad());
  EXPECT_EQ(loader->gameObject().name(), "WWWLoader");
}

TEST_F(CurrencyTest, NoBaseAddressRequestsNothing) {
  RatesServer service(kAccessKey, kRates);
  UseSettings("", kAccessKey);
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  CurrencyConverter::Init();
  runtime.StepFrames(3);
  EXPECT_EQ(CurrencyConverter::RequestState(), CurrencyConverter::State::NotRequested);
  EXPECT_TRUE(log.Has(engine::LogType::Info, "no rates service is configured"));
  // Without an address not even the loader's object is created.
  EXPECT_EQ(runtime.FindFirstActive<WWWLoader>(), nullptr);
}

// A refused key, garbage and a service that hangs past the break time: one
// warning each, without the key, and the frames go on meanwhile.
TEST_F(CurrencyTest, FailedRequestsLeaveNoRatesAndOneLineWithoutTheKey) {
  RatesServer service(kAccessKey, kRates);
  engine::Runtime runtime;
  const engine::Runtime::Scope current(runtime);
  const auto link = [&](const std::string& key) {
    return CurrencyConverter::RequestAddress({service.BaseUrl(), key}, "2027-02-28");
  };
  struct FailCase {
    RatesServer::Mode mode;
    std::string key;
    const char* line;
    // A hanging service must not block Step: at least 50 frames have to pass before the time-out.
    long long minFrames;  // frames played while the request is out
  };
  const std::string wrongKey = "ffffffffffffffffffffffffffffffff";
  for (const FailCase& c : {FailCase{RatesServer::Mode::Rates, wrongKey, "status 401", 1},
                            FailCase{RatesServer::Mode::Hang, kAccessKey, "Timeout", 50}}) {
    service.SetMode(c.mode);
    // Made anew for each case, so the count of one warning below covers this request alone.
    LogCapture lines(engine::LogType::Warning);
    std::vector<WWWLoaderResult> results;
    // The break time of 1.9 s is truncated to 1 s, which keeps the hanging case short. Results are
    // collected in a list so that a callback called twice before the wait ends would be noticed.
    WWWLoader::Load(link(c.key), 1.9f, [&](const WWWLoaderResult& r) { results.push_back(r); });
    long long frames = 0;
    ASSERT_TRUE(analytics_test::WaitUntil([&] {
      runtime.Step();
      ++frames;
      return !results.empty();
    }));
    EXPECT_GE(frames, c.minFrames);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Status, WWWLoaderResultStatus::Fail);
    EXPECT_EQ(results[0].Result, "");
    ASSERT_EQ(lines.Count(), 1u) << c.line;
    EXPECT_TRUE(lines.AnyContains(c.line)) << lines.Lines()[0];
    // The address is logged so that the failure can be traced, but its query, which carries the
    // key, must not be.
    EXPECT_TRUE(lines.AnyContains(service.BaseUrl() + "/currency/2027-02-28/"));
    EXPECT_FALSE(lines.AnyContains(c.key));
  }
  // Garbage with a 200 is an answer without rates.
  service.SetMode(RatesServer::Mode::Garbage);
  bool parsed = false;
  WWWLoader::Load(link(kAccessKey), 5.0f, [&](const WWWLoaderResult& r) {
    // Load hands over the body without judging it; that it holds no rates comes out in
    // ParseResult, which logs the warning checked below.
    CurrencyConverter::ParseResult(r);
    parsed = true;
  });
  ASSERT_TRUE(analytics_test::WaitUntil([&] {
    runtime.Step();
    return parsed;
  }));
  EXPECT_FALSE(CurrencyConverter::currencyValues());
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "not a JSON object with \"rates\""));
}

// Runs cubeflow rates as from a fresh start.
int Rates(std::optional<Kestrune::SdkProcess>& sdkProcess, std::vector<std::string> args, std::string& out) {
  sdkProcess.reset();
  sdkProcess.emplace();
  return RunToolCommand(&RunRatesCommand, std::move(args), out);
}

TEST_F(CurrencyTest, RatesCommandPrintsTheTableOrTheAmountInDollars) {
  RatesServer service(kAccessKey, Json::parse(R"({"USD": 1.25, "GBP": 0.5})"));
  UseSettings("", kAccessKey);
  std::string out;
  EXPECT_EQ(Rates(sdkProcess, {"--resources", dir.string()}, out), 1) << "no base address";
  EXPECT_EQ(out, "");
  const std::string endpoint = service.BaseUrl();
  ASSERT_EQ(Rates(sdkProcess, {"--resources", dir.string(), "--rates-endpoint", endpoint}, out), 0);
  // Rows are ordered by code, not as the service listed them.
  EXPECT_EQ(out, "GBP 0.5\nUSD 1.25\n");
  ASSERT_EQ(Rates(sdkProcess, {"--resources", dir.string(), "--rates-endpoint", endpoint, "3", "gbp"}, out), 0);
  // 3 / 0.5 = 6 EUR, times 1.25 = 7.5 USD. The code is printed as it was typed.
  EXPECT_EQ(out, "3 gbp = 7.5 USD\n");
  EXPECT_EQ(Rates(sdkProcess, {"--resources", dir.string(), "--rates-endpoint", endpoint, "3", "XYZ"}, out), 1);
  // The address now comes from the settings file, without the option, and the service refuses the
  // key.
  UseSettings(endpoint, "wrong");
  EXPECT_EQ(Rates(sdkProcess, {"--resources", dir.string()}, out), 1) << "refused key";
  // Wrong usage exits with 2, unlike the 1 of a run that fails: an amount without a currency, an
  // amount that is no number, an unknown option, an option without its value and one argument too
  // many.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"3"}, {"three", "USD"}, {"--bogus"}, {"--rates-endpoint"}, {"1", "USD", "2"}}) {
    EXPECT_EQ(Rates(sdkProcess, bad, out), 2) << bad[0];
  }
}

// A service's codes reach the terminal as text: no escape sequence, no line
// of its own making.
TEST_F(CurrencyTest, RatesCommandPrintsAServicesCodesAsText) {
  // The second code holds an escape character, a bell and a line break; the third starts with
  // U+009B, a control character outside ASCII. Its literal is split because a hex escape takes in
  // every hex digit that follows, so the 2 would become part of it.
  RatesServer service(kAccessKey, Json{{"USD", 1.25}, {"\x1b]0;owned\aX\nGBP 9", 2}, {"\xc2\x9b" "2J", 3}});
  UseSettings(service.BaseUrl(), kAccessKey);
  std::string out;
  ASSERT_EQ(Rates(sdkProcess, {"--resources", dir.string()}, out), 0);
  EXPECT_EQ(out, "\\u001b]0;owned\\u0007X\\u000aGBP 9 2\nUSD 1.25\n\\u009b2J 3\n");
}

}  // namespace

/*
 * Converts purchase prices to US dollars using exchange rates requested at start-up for the
 * previous local day. A start-up hook runs Init, which builds the request and hands it to
 * WWWLoader. ParseResult then stores the answer in one process-wide Rates object, and ConvertToUSD
 * reads it. Until an answer with usable rates has arrived, conversions give 0.
 */
#include "sdk/analytics/CurrencyConverter.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/Services.h"
#include "engine/SettingsAssets.h"
#include "engine/StartupHooks.h"
#include "engine/WebRequest.h"
#include "sdk/analytics/WWWLoader.h"

namespace Kestrune {
namespace {

using Json = nlohmann::json;

struct Rates {
  std::optional<Json> currencyValues;
  CurrencyConverter::State request = CurrencyConverter::State::NotRequested;
  std::string baseAddress;
  bool offline = false;
};

// Built on first call, so it can be used during static initialisation whatever the order of the
// source files.
Rates& state() {
  static Rates s;
  return s;
}

// A rate that can be a currency's value of one euro: a finite number above 0
// (0 cannot divide, and a negative one would turn revenue negative).
std::optional<double> RateOf(const Json& rates, const std::string& code) {
  const auto it = rates.find(code);
  if (it == rates.end() || !it->is_number()) return std::nullopt;
  const double rate = it->get<double>();
  if (!std::isfinite(rate) || rate <= 0.0) return std::nullopt;
  return rate;
}

// Nothing reads the value; its initialiser exists to register the hook before start-up runs.
[[maybe_unused]] const bool registered = [] {
  engine::AddStartupHook("CurrencyConverter.Init", &CurrencyConverter::Init);
  return true;
}();

}  // namespace

void CurrencyConverter::Init() {
  const std::string day = PreviousDay();
  engine::Log::Info("LOADING: CurrencyConverter for date " + day);
  const Service service = ConfiguredService();
  ENGINE_FAIL_IF(service.baseAddress.empty(), Info,
                 "CurrencyConverter: no rates service is configured; purchases count as 0 US dollars");
  const std::string link = RequestAddress(service, day);
  // The link contains the access key, so only AddressForLog's form of it is logged.
  engine::Log::Info("CurrencyConverter: requesting " + engine::AddressForLog(link));
  // Set before Load, so that a result reported during the call is not overwritten with Loading.
  state().request = State::Loading;
  WWWLoader::Load(link, kBreakTime, &ParseResult, kMaxAnswerBytes);
}

// A failed load or an answer without "rates" keeps the rates already held; a "rates" that is not
// an object drops them.
void CurrencyConverter::ParseResult(const WWWLoaderResult& result) {
  auto& s = state();
  if (result.Status == WWWLoaderResultStatus::Fail) {
    s.request = State::Failed;
    return;
  }
  const Json answer = engine::ParseJson<Json>(result.Result);
  const auto rates = answer.is_object() ? answer.find("rates") : answer.end();
  if (!answer.is_object() || rates == answer.end()) {
    engine::Log::Warning("CurrencyConverter: the rates answer is not a JSON object with \"rates\"; rates unchanged");
    s.request = State::Failed;
    return;
  }
  if (rates->is_object()) {
    s.currencyValues = *rates;
    s.request = State::Loaded;
  } else {
    engine::Log::Warning("CurrencyConverter: \"rates\" in the answer is not an object; no rates");
    s.currencyValues.reset();
    s.request = State::Failed;
  }
}

// Rates are units per euro, so dividing gives euros and multiplying by the USD rate gives dollars:
// with GBP 0.8 and USD 1.2, 8 GBP is 10 euros, then 12 dollars. Even EUR needs its own entry in
// the table, or the result is 0.
double CurrencyConverter::ConvertToUSD(const std::string& currencyCode, double price) {
  const auto& values = state().currencyValues;
  if (currencyCode.empty() || !values) return 0;
  std::string code = currencyCode;
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
  const auto rate = RateOf(*values, code);
  const auto usd = RateOf(*values, "USD");
  if (!rate || !usd) return 0;
  const double converted = *usd * (price / *rate);
  return std::isfinite(converted) ? converted : 0;
}

CurrencyConverter::Service CurrencyConverter::ConfiguredService() {
  if (state().offline) return {};
  const char* asset = "CurrencyConverter";
  const auto settings = engine::LoadSettingsObject(asset);
  Service service{engine::SettingText(settings, asset, "rates base address"),
                  engine::SettingText(settings, asset, "rates access key")};
  // The override replaces the address only; the access key still comes from the settings.
  if (!state().baseAddress.empty()) service.baseAddress = state().baseAddress;
  return service;
}

void CurrencyConverter::SetBaseAddress(std::string baseAddress) { state().baseAddress = std::move(baseAddress); }

void CurrencyConverter::SetOffline(bool offline) { state().offline = offline; }

std::string CurrencyConverter::RequestAddress(const Service& service, const std::string& day) {
  return service.baseAddress + "/currency/" + day + "/?access_key=" + service.accessKey + "&base=EUR";
}

std::string CurrencyConverter::PreviousDay() {
  using namespace std::chrono;
  const auto& wall = engine::Wall();
  const auto now = wall.UtcNow();
  // The offset is added before rounding down to a day: 02:00 UTC on 1 March at -18000 s is still
  // February's last day locally, so the result is the day before that.
  const auto local = floor<days>(now + seconds(wall.LocalOffsetSeconds(now))) - days(1);
  const year_month_day date{local};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

CurrencyConverter::State CurrencyConverter::RequestState() { return state().request; }

const std::optional<nlohmann::json>& CurrencyConverter::currencyValues() { return state().currencyValues; }

// Also drops the address override and the offline flag, which must be set again afterwards.
void CurrencyConverter::ClearProcessState() { state() = Rates{}; }

}  // namespace Kestrune

/*
 * Checks the command line, then runs the currency converter's own request to its end and prints
 * either the whole table or one converted amount. The converter keeps its state in static members,
 * so the order counts: the resources folder and base address are set before its configuration is
 * read, and its rates are looked at only after the loop has seen the request leave Loading. The
 * runtime made here lives just for that request.
 */
#include "app/RatesCommand.h"
#include "app/ToolCommandLine.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Json.h"
#include "engine/Runtime.h"
#include "engine/SettingsAssets.h"
#include "engine/WebRequest.h"
#include "sdk/analytics/CurrencyConverter.h"

namespace {

using Kestrune::CurrencyConverter;

constexpr const char* kUsage =
    "usage: cubeflow rates [--rates-endpoint URL] [--resources DIR] [AMOUNT CODE]\n"
    "\n"
    "Requests the previous day's exchange rates from the configured rates service and prints\n"
    "them, one \"CODE RATE\" line per currency (the value of one euro), or AMOUNT in CODE in US dollars.\n"
    "  --rates-endpoint URL  the service's base address (default: the settings asset CurrencyConverter)\n"
    "  --resources DIR       the settings assets folder (default: beside the binary)\n";

int UsageError(const std::string& message) { return ToolUsageError("rates", kUsage, message); }

std::string NumberText(double value) {
  // to_chars writes the shortest text that reads back as the same double, so 1.1 prints as "1.1";
  // such a text takes at most 24 characters, so 32 are enough. It adds no terminating zero, hence
  // the end pointer.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

int RunRatesCommand(int argc, char** argv) {
  std::vector<std::string> words;
  std::optional<std::string> endpoint;
  std::optional<std::string> resources;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    engine::Status taken;
    if (arg == "--rates-endpoint") {
      taken = TakeFlagValue(argc, argv, i, "--rates-endpoint", "a URL", endpoint);
    } else if (arg == "--resources") {
      taken = TakeResources(argc, argv, i, resources);
      // Applied only when the flag was taken, since resources is empty otherwise.
      if (taken) engine::SetResourcesDirectory(*resources);
    } else if (PrintedHelp(arg, kUsage)) {
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      // Only two dashes mark a flag, so a negative AMOUNT such as -5 still arrives as a word.
      return UsageError("unknown argument " + arg);
    } else {
      words.push_back(arg);
    }
    if (!taken) return UsageError(taken.Error());
  }
  if (!words.empty() && words.size() != 2) return UsageError("give both an AMOUNT and a currency CODE, or neither");
  double amount = 0;
  if (!words.empty()) {
    const std::string& text = words[0];
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), amount);
    // The whole word must be a number, so "12x" is refused; isfinite is needed because from_chars
    // also reads "inf" and "nan".
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || !std::isfinite(amount)) {
      return UsageError("AMOUNT must be a number, not " + text);
    }
  }

  CurrencyConverter::SetBaseAddress(endpoint.value_or(""));
  const CurrencyConverter::Service service = CurrencyConverter::ConfiguredService();
  if (service.baseAddress.empty()) {
    std::fprintf(stderr,
                 "cubeflow rates: no rates service is configured: set \"rates base address\" in "
                 "resources/CurrencyConverter.json or give --rates-endpoint URL\n");
    return 1;
  }

  // The converter's own request, driven by a runtime of this command.
  engine::Runtime runtime(std::make_unique<engine::RealFrameClock>());
  // Both handles are named so that they last until the function returns. They are declared after
  // the runtime and therefore released before it.
  const engine::Runtime::Scope current(runtime);
  const auto attached = engine::Web().AttachTo(runtime);
  CurrencyConverter::Init();
  // Each step lets the runtime move the request on; the short sleep keeps the wait from taking a
  // whole processor core.
  while (CurrencyConverter::RequestState() == CurrencyConverter::State::Loading) {
    runtime.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string address =
      engine::AddressForLog(CurrencyConverter::RequestAddress(service, CurrencyConverter::PreviousDay()));
  const auto& rates = CurrencyConverter::currencyValues();
  if (CurrencyConverter::RequestState() != CurrencyConverter::State::Loaded || !rates) {
    std::fprintf(stderr, "cubeflow rates: no rates from %s\n", address.c_str());
    return 1;
  }

  if (words.empty()) {
    // The codes are the service's: one line each.
    std::string table;
    for (const auto& [code, rate] : rates->items()) {
      // A rate that is not a number is shown as its JSON text, so one odd entry does not stop the
      // table.
      const std::string value = rate.is_number() ? NumberText(rate.get<double>()) : engine::ToJsonText(rate);
      table += TerminalText(code, false) + " " + value + "\n";
    }
    if (!table.empty()) PrintLine(table);
    return 0;
  }
  const double usd = CurrencyConverter::ConvertToUSD(words[1], amount);
  // An AMOUNT of 0 converts to 0, so a zero result means failure only when the amount was not
  // zero.
  if (usd == 0 && amount != 0) {
    std::fprintf(stderr, "cubeflow rates: the rates from %s cannot convert %s to USD\n", address.c_str(),
                 words[1].c_str());
    return 1;
  }
  PrintLine(words[0] + " " + words[1] + " = " + NumberText(usd) + " USD");
  return 0;
}

// Exchange-rate answers of any shape, as a rates service might send them:
// the converter keeps "rates" when it is a table and converts with it; no
// answer may fail a conversion or make it anything but a finite number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/SdkProcess.h"
#include "sdk/analytics/CurrencyConverter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  using Kestrune::CurrencyConverter;
  const Kestrune::SdkProcess process;
  CurrencyConverter::ParseResult({Kestrune::WWWLoaderResultStatus::Success,
                                  std::string(reinterpret_cast<const char*>(data), size)});
  for (const char* code : {"USD", "usd", "EUR", "GBP", "", "\xff"}) {
    for (const double price : {0.0, 1.0, -2.5, 1e308}) {
      const double usd = CurrencyConverter::ConvertToUSD(code, price);
      FUZZ_CHECK(std::isfinite(usd));
      FUZZ_CHECK(CurrencyConverter::currencyValues() || usd == 0.0);
    }
  }
  return 0;
}

#include <cstdio>
#include <string>
#include <vector>

#include "app/AnalyticsQueueCommand.h"
#include "app/ConfigCommand.h"
#include "app/CryptCommand.h"
#include "app/Options.h"
#include "app/PrefsCommand.h"
#include "app/RatesCommand.h"
#include "app/Session.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "analytics-queue") return RunAnalyticsQueueCommand(argc - 2, argv + 2);
  if (argc > 1 && std::string(argv[1]) == "config") return RunConfigCommand(argc - 2, argv + 2);
  if (argc > 1 && std::string(argv[1]) == "crypt") return RunCryptCommand(argc - 2, argv + 2);
  if (argc > 1 && std::string(argv[1]) == "prefs") return RunPrefsCommand(argc - 2, argv + 2);
  if (argc > 1 && std::string(argv[1]) == "rates") return RunRatesCommand(argc - 2, argv + 2);
  std::vector<std::string> args(argv + 1, argv + argc);
  const ParseResult parsed = ParseOptions(args);
  if (parsed.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "cubeflow: %s\n\n%s", parsed.error.c_str(), UsageText().c_str());
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.headless) return RunHeadless(options);
  return RunWindowed(options, argv);
}

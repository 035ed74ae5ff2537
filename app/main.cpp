#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/AnalyticsCommand.h"
#include "app/AnalyticsQueueCommand.h"
#include "app/ConfigCommand.h"
#include "app/CryptCommand.h"
#include "app/Options.h"
#include "app/PrefsCommand.h"
#include "app/RatesCommand.h"
#include "app/Session.h"
#include "app/SimulateCommand.h"

namespace {

// The tool commands: cubeflow NAME ARGS...; each answers its exit code.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};
constexpr Command kCommands[] = {
    {"analytics", RunAnalyticsCommand}, {"analytics-queue", RunAnalyticsQueueCommand},
    {"config", RunConfigCommand},       {"crypt", RunCryptCommand},
    {"prefs", RunPrefsCommand},         {"rates", RunRatesCommand},
    {"simulate", RunSimulateCommand},
};

}  // namespace

int main(int argc, char** argv) {
  // A file size limit fails the write that passes it (EFBIG), which every
  // store and the trace report, instead of killing the process; before any
  // file is opened.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc > 1) {
    for (const Command& command : kCommands) {
      if (std::string(argv[1]) == command.name) return command.run(argc - 2, argv + 2);
    }
  }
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

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// A closed standard descriptor would be taken by the next file opened (a
// lock file, the trace), and what is printed would land in it: each is
// opened on /dev/null instead.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);  // fd was opened meanwhile
  }
}

// Output that could not be written (a full disk) makes a failure of a
// command that would otherwise have succeeded.
int FinishStandardOutput(int code) {
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return code;
  // A write that failed earlier leaves no reliable reason behind.
  std::fprintf(stderr, "cubeflow: standard output could not be written in full%s%s\n", flushed ? "" : ": ",
               flushed ? "" : std::strerror(error));
  return code != 0 ? code : 1;
}

int Run(int argc, char** argv) {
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

}  // namespace

int main(int argc, char** argv) {
  // A file size limit fails the write that passes it (EFBIG), which every
  // store and the trace report, instead of killing the process; before any
  // file is opened.
  std::signal(SIGXFSZ, SIG_IGN);
  // Likewise a reader of the output that went away (`| head`) fails the
  // write (EPIPE), which the tools report; a run stops on it (StopSignals).
  std::signal(SIGPIPE, SIG_IGN);
  OpenClosedStandardDescriptors();
  return FinishStandardOutput(Run(argc, argv));
}

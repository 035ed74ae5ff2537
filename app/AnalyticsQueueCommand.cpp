#include "app/AnalyticsQueueCommand.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/Options.h"
#include "platform/analytics/QueueSnapshot.h"
#include "platform/kestrune/MakerAnalytics.h"

namespace {

constexpr const char* kUsage =
    "usage: cubeflow analytics-queue [--queue product|maker] [--data-dir DIR]\n"
    "\n"
    "Prints the queued analytics events, one JSON object per line, as they will be sent.\n"
    "  --queue product  the product-analytics queue (the default)\n"
    "  --queue maker    the maker's analytics queue\n"
    "  --data-dir DIR   the data directory (default: the user's data directory)\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "cubeflow analytics-queue: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int RunAnalyticsQueueCommand(int argc, char** argv) {
  std::string dataDir;
  bool dataDirGiven = false;
  std::string queue;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (arg == "--data-dir") {
      if (i + 1 >= argc || !argv[i + 1] || std::string(argv[i + 1]).empty()) return UsageError("--data-dir needs a directory");
      if (dataDirGiven) return UsageError("--data-dir is given twice");
      dataDir = argv[++i];
      dataDirGiven = true;
    } else if (arg == "--queue") {
      if (!queue.empty()) return UsageError("--queue is given twice");
      queue = i + 1 < argc && argv[i + 1] ? argv[++i] : "";
      if (queue != "product" && queue != "maker") return UsageError("--queue needs product or maker");
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return UsageError("unknown argument " + arg);
    }
  }
  if (!dataDirGiven) dataDir = DefaultDataDir();

  std::error_code ec;
  if (!std::filesystem::is_directory(dataDir, ec)) {
    std::fprintf(stderr, "cubeflow analytics-queue: %s is not a directory\n", dataDir.c_str());
    return 1;
  }
  std::string error;
  const auto events = queue == "maker" ? platform::kestrune::MakerAnalytics::QueuedEventsAsSent(dataDir, error)
                                       : platform::analytics::QueuedEventsAsSent(dataDir, error);
  if (!events) {
    std::fprintf(stderr, "cubeflow analytics-queue: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& event : *events) {
    std::fwrite(event.data(), 1, event.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  return 0;
}

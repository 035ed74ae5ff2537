/*
 * Prints the analytics events queued in a data directory, or uploads them and tells how many were
 * sent, refused and left. RunAnalyticsQueueCommand parses the flags and checks the directory, then
 * either writes out the events as they would be sent or calls Upload. Upload settles the endpoint
 * and makes sure no running program holds the queue before it configures a client on it. The
 * client then goes through Configure, the IsPersistent test and Shutdown, with the opt-out test
 * and Init in between for the product queue. The counts are read after Shutdown, and the exit code
 * follows from what is left.
 */
#include "app/AnalyticsQueueCommand.h"
#include "app/ToolCommandLine.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/Options.h"
#include "engine/SettingsAssets.h"
#include "engine/WebRequest.h"
#include "platform/analytics/Endpoint.h"
#include "platform/analytics/EventQueue.h"
#include "platform/analytics/ProductAnalytics.h"
#include "platform/analytics/QueueSnapshot.h"
#include "platform/kestrune/MakerAnalytics.h"
#include "sdk/analytics/AmplitudeAnalytics.h"

namespace {

constexpr const char* kUsage =
    "usage: cubeflow analytics-queue [--queue product|maker] [--data-dir DIR]\n"
    "       cubeflow analytics-queue --upload [--endpoint URL] [--queue product|maker] [--data-dir DIR]\n"
    "                                [--resources DIR]\n"
    "\n"
    "Prints the queued analytics events, one JSON object per line, as they will be sent;\n"
    "changes nothing on disk. With --upload, sends them and says how many were sent.\n"
    "  --queue product  the product-analytics queue (the default)\n"
    "  --queue maker    the maker's analytics queue\n"
    "  --data-dir DIR   the data directory (default: the user's data directory)\n"
    "  --upload         upload what is queued, as a run does at its end\n"
    "  --endpoint URL   where to (default: the endpoint in ProductAnalytics.json or MakerAnalytics.json)\n"
    "  --resources DIR  the settings assets folder, with the endpoints and the api key\n"
    "                   (default: resources/ beside the binary)\n";

int UsageError(const std::string& message) { return ToolUsageError("analytics-queue", kUsage, message); }

// Time for the upload of a long queue; each request has its own time-out.
constexpr std::chrono::seconds kUploadTimeout{60};

// Sends what the queue holds with a client of its own, as the end of a run
// does, with time for a long queue.
int Upload(bool maker, const std::string& dataDir, std::string endpoint) {
  // The same name serves the lookup and the error message, so the message names the very setting
  // that was looked for.
  const char* setting = maker ? "maker analytics endpoint" : "analytics endpoint";
  // An endpoint from the command line wins; the settings asset is read when that one is empty.
  if (endpoint.empty()) endpoint = engine::SettingsAssetText(maker ? "MakerAnalytics" : "ProductAnalytics", setting);
  if (endpoint.empty()) {
    std::fprintf(stderr, "cubeflow analytics-queue: no endpoint to upload to: give --endpoint URL or set \"%s\" in %s\n",
                 setting, (engine::ResourcesDirectory() / (maker ? "MakerAnalytics.json" : "ProductAnalytics.json")).c_str());
    return 1;
  }
  if (!platform::analytics::IsUsableEndpoint(endpoint)) {
    std::fprintf(stderr, "cubeflow analytics-queue: the endpoint is not an http or https URL\n");
    return 1;
  }
  // A running cubeflow uploads the queue it holds itself.
  const auto& kind = maker ? platform::kestrune::MakerAnalytics::kQueueFile : platform::analytics::ProductAnalytics::kQueueFile;
  // Asked before Configure, because the client made below works on the same queue in dataDir.
  if (platform::analytics::EventQueue::InUse(kind, dataDir)) {
    std::fprintf(stderr, "cubeflow analytics-queue: the event queue %s is in use by a running cubeflow, which uploads it; nothing sent\n",
                 kind.In(dataDir).c_str());
    return 1;
  }
  platform::analytics::ClientOptions options;
  options.shutdownTimeout = kUploadTimeout;
  // Declared outside the branches, since each client ends with its own branch while the report
  // below serves both.
  platform::analytics::UploadCounts counts;
  std::size_t left = 0;
  // Prints the message and answers 1, so either branch can return it directly.
  const auto cannotOpen = [&dataDir] {
    std::fprintf(stderr, "cubeflow analytics-queue: the queue in %s cannot be opened (see above); nothing sent\n",
                 dataDir.c_str());
    return 1;
  };
  if (maker) {
    platform::kestrune::MakerAnalytics client(options);
    client.Configure(dataDir, endpoint);
    // Without a queue on disk behind the client there is nothing from dataDir to send, and a count
    // of zero must not pass for a finished upload.
    if (!client.IsPersistent()) return cannotOpen();
    // Shutdown does the waiting, up to shutdownTimeout, so the counts are taken after it; read
    // earlier, they could miss events still on their way.
    client.Shutdown();
    counts = client.Uploaded();
    left = client.QueuedEvents();
  } else {
    // The product client needs a key for Init, so a missing one ends the command before a client
    // exists. The maker branch asks for none.
    const std::string key = Kestrune::AmplitudeAnalytics::ApiKey();
    if (key.empty()) {
      std::fprintf(stderr,
                   "cubeflow analytics-queue: no product-analytics api key (\"amplitude\" in %s); nothing sent\n",
                   (engine::ResourcesDirectory() / "KestruneIDSettings.json").c_str());
      return 1;
    }
    platform::analytics::ProductAnalytics client(options);
    client.Configure(dataDir, endpoint);
    if (!client.IsPersistent()) return cannotOpen();
    // Tested between Configure and Init: for a user who opted out, the command ends before the
    // client gets its key.
    if (client.OptOut()) {
      std::fprintf(stderr, "cubeflow analytics-queue: the user opted out of product analytics; nothing sent\n");
      return 1;
    }
    client.Init(key);
    client.Shutdown();
    counts = client.Uploaded();
    left = client.QueuedEvents();
  }
  // With 40 sent, 2 refused and 3 left, the three calls build one line: "sent 40 events to
  // ADDRESS, 2 refused by the endpoint and dropped, 3 left in the queue". The middle part appears
  // only when something was refused.
  std::printf("sent %zu events to %s", counts.sent, engine::AddressForLog(endpoint).c_str());
  if (counts.refused > 0) std::printf(", %zu refused by the endpoint and dropped", counts.refused);
  std::printf(", %zu left in the queue\n", left);
  std::fflush(stdout);
  // Refused events do not count against the result: 40 sent, 2 refused and 0 left gives 0, while a
  // single event left gives 1.
  return left == 0 ? 0 : 1;
}

}  // namespace

int RunAnalyticsQueueCommand(int argc, char** argv) {
  std::optional<std::string> dataDirFlag;
  // Empty means that --queue was not given. That serves the test for a repeated flag, and it
  // selects the product queue, as the code below compares with "maker" alone.
  std::string queue;
  bool upload = false;
  std::optional<std::string> endpoint;
  std::optional<std::string> resources;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    engine::Status taken;
    if (arg == "--upload") {
      if (upload) return UsageError("--upload is given twice");
      upload = true;
    } else if (arg == "--endpoint") {
      taken = TakeFlagValue(argc, argv, i, "--endpoint", "a URL", endpoint);
    } else if (arg == "--resources") {
      taken = TakeResources(argc, argv, i, resources);
    } else if (arg == "--data-dir") {
      taken = TakeDataDir(argc, argv, i, dataDirFlag);
    } else if (arg == "--queue") {
      if (!queue.empty()) return UsageError("--queue is given twice");
      // A missing value becomes the empty string, which the next line refuses; so queue is never
      // empty once a --queue was accepted.
      queue = i + 1 < argc && argv[i + 1] ? argv[++i] : "";
      if (queue != "product" && queue != "maker") return UsageError("--queue needs product or maker");
    } else if (PrintedHelp(arg, kUsage)) {
      return 0;
    } else {
      return UsageError("unknown argument " + arg);
    }
    if (!taken) return UsageError(taken.Error());
  }
  const std::string dataDir = dataDirFlag.value_or(DefaultDataDir());
  // Flags that would have no effect when printing are refused, not silently ignored.
  if (!upload && (endpoint || resources)) return UsageError("--endpoint and --resources go with --upload");

  std::error_code ec;
  if (!std::filesystem::is_directory(dataDir, ec)) {
    std::fprintf(stderr, "cubeflow analytics-queue: %s is not a directory\n", dataDir.c_str());
    return 1;
  }
  if (upload) {
    // Has to precede Upload, which reads settings from the resources directory.
    if (resources) engine::SetResourcesDirectory(*resources);
    // An empty endpoint tells Upload to look in the settings.
    return Upload(queue == "maker", dataDir, endpoint.value_or(""));
  }
  // An empty queue is a success: the loop below prints nothing and the exit code is 0.
  const auto events = queue == "maker" ? platform::kestrune::MakerAnalytics::QueuedEventsAsSent(dataDir)
                                       : platform::analytics::QueuedEventsAsSent(dataDir);
  if (!events) {
    std::fprintf(stderr, "cubeflow analytics-queue: %s\n", events.Error().c_str());
    return 1;
  }
  for (const std::string& event : *events) {
    // Written by length and not through a format string, so a percent sign or a zero byte in an
    // event comes out unchanged.
    std::fwrite(event.data(), 1, event.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  return 0;
}

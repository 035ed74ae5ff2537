#include "app/Session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/RewardedRequests.h"
#include "app/Scenes.h"
#include "app/StopSignals.h"
#include "engine/CurlLibrary.h"
#include "engine/Json.h"
#include "engine/Log.h"
#include "engine/NativeBridge.h"
#include "engine/RunSettings.h"
#include "engine/Services.h"
#include "engine/SettingsAssets.h"
#include "engine/StartThread.h"
#include "engine/StartupHooks.h"
#include "engine/WebRequest.h"
#include "platform/analytics/ProductAnalytics.h"
#include "platform/kestrune/ContestDialog.h"
#include "platform/kestrune/KestruneApplication.h"
#include "platform/kestrune/MakerAnalytics.h"
#include "platform/mediation/MediationSdk.h"
#include "sdk/analytics/CurrencyConverter.h"

namespace {

// The wall clock as seen by a run on a virtual clock: the start moment plus
// the real seconds of the frames played.
class SimulatedWallClock final : public engine::WallClock {
 public:
  SimulatedWallClock(const engine::Runtime& runtime, TimePoint start) : runtime_(runtime), start_(start) {}
  TimePoint UtcNow() const override {
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(runtime_.time().unscaledTime));
  }
  std::int64_t LocalOffsetSeconds(TimePoint at) const override { return system_.LocalOffsetSeconds(at); }

 private:
  const engine::Runtime& runtime_;
  TimePoint start_;
  engine::SystemWallClock system_;
};

// The mediation SDK serves this run: its clock, its random generator, the
// demand of --ad-demand or of resources/AdDemand.json. Ads wait for the
// player's close control only in a window nobody else plays.
void StartMediationSdk(const Options& options, engine::Runtime& runtime) {
  auto& sdk = platform::mediation::MediationSdk::Instance();
  sdk.AttachTo(runtime);
  sdk.LoadDemand(options.adDemandPath.empty() ? (engine::ResourcesDirectory() / "AdDemand.json").string()
                                              : options.adDemandPath);
  sdk.SetUserCloses(!options.headless && options.autoplay == AutoplayMode::None);
}

}  // namespace

Session::Session(const Options& options, std::unique_ptr<engine::FrameClock> clock, std::FILE* progressOut,
                 bool simulatedWallClock)
    : options_(options),
      prefs_(DataDirOf(options)),
      runtime_(std::move(clock)),
      trace_(runtime_, options.tracePath),
      stats_(runtime_, progressOut),
      bot_(runtime_, options.autoplay, options.autoplayMatchChance, options.seed ^ 0x9e3779b9u) {
  engine::InstallPrefs(&prefs_);
  engine::InstallRunSettings(&options.settings);
  if (simulatedWallClock) {
    auto start = std::chrono::system_clock::now();
    if (options.wallClockStart) {
      start = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(*options.wallClockStart)));
    }
    wallClock_ = std::make_unique<SimulatedWallClock>(runtime_, start);
    engine::InstallWallClock(wallClock_.get());
  }
  if (options.seedGiven) runtime_.random().InitState(options.seed);
  if (!trace_.ok()) engine::Log::Error(trace_.error());
  webAttachment_ = engine::Web().AttachTo(runtime_);
  engine::NativeBridge::AttachTo(runtime_);
  StartMediationSdk(options, runtime_);
  rewardedRequests_ = ScheduleRewardedRequests(runtime_, options.rewardedAt);
  runtime_.SetBuildList(AppScenes());
}

Session::~Session() {
  platform::mediation::MediationSdk::Instance().Detach();
  engine::InstallPrefs(nullptr);
  engine::InstallRunSettings(nullptr);
  if (wallClock_) engine::InstallWallClock(nullptr);
}

void Session::Start() {
  engine::RunStartupHooks();
  runtime_.LoadScene(kStartupScene);
}

void Session::BeforeFrame() { bot_.BeforeFrame(); }

bool Session::Finished() const {
  if (options_.gameSeconds && runtime_.time().time + 1e-9 >= *options_.gameSeconds) return true;
  if (options_.runs && stats_.runs >= *options_.runs) return true;
  return false;
}

std::string DataDirOf(const Options& options) { return options.dataDir.empty() ? DefaultDataDir() : options.dataDir; }

namespace {

// The text of a flag when given, else the setting.
std::string FlagOrSetting(const std::string& flag, const char* asset, const char* key) {
  return flag.empty() ? engine::SettingsAssetText(asset, key) : flag;
}

// The install referrer of --referrer, else of the native SDK's settings asset.
std::string ReferrerOf(const Options& options) {
  return options.referrer ? *options.referrer : engine::SettingsAssetText("KestruneApplication", "install referrer");
}

// The consent dialog: --consent answers at once, waits for ever ("never") or
// takes the dialog away ("unavailable"); without it a headless run answers
// with the default and a window asks the user.
void InstallConsentDialog(const Options& options) {
  using platform::kestrune::ContestDialog;
  if (options.consent == "unavailable") {
    ContestDialog::Uninstall();
  } else if (options.consent == "never") {
    ContestDialog::Install(ContestDialog::Mode::Never);
  } else if (!options.consent.empty()) {
    ContestDialog::Install(ContestDialog::Mode::AnswerAtOnce, options.consent);
  } else if (options.headless) {
    ContestDialog::Install(ContestDialog::Mode::AnswerAtOnce);
  } else {
    ContestDialog::Install(ContestDialog::Mode::ByUser);
  }
}

}  // namespace

AppProcess::AppProcess(const Options& options) {
  if (!options.resourcesDir.empty()) engine::SetResourcesDirectory(options.resourcesDir);
  platform::kestrune::KestruneApplication::Install(DataDirOf(options), ReferrerOf(options));
  InstallConsentDialog(options);
  // An offline run (a simulated player) keeps its events in its own queues
  // and asks no rates service.
  const std::string productEndpoint =
      options.offline ? std::string()
                      : FlagOrSetting(options.analyticsEndpoint, "ProductAnalytics", "analytics endpoint");
  const std::string makerEndpoint =
      options.offline ? std::string()
                      : FlagOrSetting(options.makerAnalyticsEndpoint, "MakerAnalytics", "maker analytics endpoint");
  platform::analytics::ProductAnalytics::Instance().Configure(DataDirOf(options), productEndpoint);
  platform::kestrune::MakerAnalytics::Instance().Configure(DataDirOf(options), makerEndpoint);
  platform::kestrune::MakerAnalytics::ReceiveNativeEvents();
  Kestrune::CurrencyConverter::SetBaseAddress(options.ratesEndpoint);
  Kestrune::CurrencyConverter::SetOffline(options.offline);
  // The web library (and the thirty it pulls in) is loaded ahead, on a
  // worker, only for a run that has somewhere to send requests.
  if (!productEndpoint.empty() || !makerEndpoint.empty() ||
      !Kestrune::CurrencyConverter::ConfiguredService().baseAddress.empty()) {
    engine::web::PreloadCurl();
  }
}

AppProcess::~AppProcess() {
  // Both queues get their last upload side by side, so the end of a run
  // waits for one shutdown time-out, not two; a client that does not upload
  // stops at once.
  auto& maker = platform::kestrune::MakerAnalytics::Instance();
  auto& product = platform::analytics::ProductAnalytics::Instance();
  std::optional<std::thread> last;
  if (maker.Uploads() && product.Uploads()) last = engine::StartThread([&maker] { maker.Shutdown(); }).Take();
  if (last) {
    product.Shutdown();
    last->join();
  } else {
    maker.Shutdown();
    product.Shutdown();
  }
  platform::kestrune::ContestDialog::Uninstall();
  platform::kestrune::KestruneApplication::Uninstall();
}

HeadlessOutcome PlayHeadless(const Options& given, std::FILE* progressOut,
                             const std::function<void(const HeadlessOutcome&)>& played) {
  Options options = given;
  // Without a stop condition a headless run plays five minutes of game time;
  // --runs alone is bounded too, since a bot that never loses never ends a run.
  if (!options.gameSeconds && !options.runs) options.gameSeconds = 300.0;
  if (options.runs && !options.gameSeconds) {
    options.gameSeconds = std::min(*options.runs * kGameSecondsPerRunBound, kMaxGameSeconds);
  }
  HeadlessOutcome outcome;
  const auto wallStart = std::chrono::steady_clock::now();
  AppProcess process(options);
  Session session(options, std::make_unique<engine::VirtualFrameClock>(1.0 / 60.0), progressOut, true);
  session.Start();
  while (!session.Finished() && !StopSignals::Received()) {
    session.BeforeFrame();
    session.runtime().Step();
  }
  static_cast<RunTotals&>(outcome) = session.stats();
  outcome.gameSeconds = session.runtime().time().time;
  outcome.traceOk = session.trace().Finish();
  outcome.signal = StopSignals::Received();
  if (outcome.signal) {
    outcome.stoppedBy = "signal";
  } else if (options.runs && outcome.runs >= *options.runs) {
    outcome.stoppedBy = "runs";
  } else if (!given.gameSeconds && options.runs) {
    outcome.stoppedBy = "runs_bound";
  } else {
    outcome.stoppedBy = "game_seconds";
  }
  outcome.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  if (played) played(outcome);
  return outcome;
}

int RunHeadless(const Options& options) {
  // A trace that cannot be written is said before anything is played.
  if (const engine::Status writable = TraceWriter::CheckWritable(options.tracePath); !writable) {
    std::fprintf(stderr, "cubeflow: %s\n", writable.Error().c_str());
    return 1;
  }
  StopSignals::Install();
  // The summary comes as soon as the play ends, before the last uploads.
  const HeadlessOutcome outcome = PlayHeadless(options, stdout, [](const HeadlessOutcome& played) {
    nlohmann::ordered_json summary{
        {"runs", played.runs},
        {"max_level", played.maxLevel},
        {"matches", played.matches},
        {"misses", played.misses},
        {"game_seconds", std::round(played.gameSeconds * 1000.0) / 1000.0},
        {"wall_seconds", std::round(played.wallSeconds * 10000.0) / 10000.0},
        {"stopped_by", played.stoppedBy},
    };
    std::printf("%s\n", engine::ToJsonText(summary).c_str());
    std::fflush(stdout);
  });
  if (outcome.signal) return StopSignals::ExitCode(outcome.signal);
  return outcome.traceOk ? 0 : 1;
}

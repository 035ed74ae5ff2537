#pragma once
// What a run of cubeflow sets up, whatever shows it: preferences in the data
// directory, the seeded random generator, the scene list, the trace, the
// statistics and the autoplay bot.
//
// Index: one run (Session); where its data lives (DataDirOf); what a process
// sets up around its session (AppProcess); headless and window runs
// (HeadlessOutcome, RunHeadless, RunWindowed).
#include <cstdio>
#include <functional>
#include <memory>

#include "app/AutoplayBot.h"
#include "app/Options.h"
#include "app/RunStats.h"
#include "app/TraceWriter.h"
#include "engine/KeyValueStore.h"
#include "engine/Runtime.h"
#include "sdk/SdkProcess.h"

class Session {
 public:
  // With simulatedWallClock the date moves with the frames' real time (for
  // runs faster than the clock on the wall).
  Session(const Options& options, std::unique_ptr<engine::FrameClock> clock, std::FILE* progressOut,
          bool simulatedWallClock);
  ~Session();

  engine::Runtime& runtime() { return runtime_; }
  RunStats& stats() { return stats_; }
  TraceWriter& trace() { return trace_; }
  // Loads the first scene.
  void Start();
  // Call before every frame.
  void BeforeFrame();
  // True once --game-seconds or --runs is reached.
  bool Finished() const;

 private:
  const Options& options_;
  engine::KeyValueStore prefs_;
  engine::Runtime runtime_;
  // The runtime is current for everything the session sets up and runs.
  engine::Runtime::Scope current_{runtime_};
  TraceWriter trace_;
  RunStats stats_;
  AutoplayBot bot_;
  std::unique_ptr<engine::WallClock> wallClock_;
  // The process's web client polled by this session's frames.
  engine::Subscription webAttachment_;
  engine::Subscription rewardedRequests_;
};

// The data directory of --data-dir, else the user's.
std::string DataDirOf(const Options& options);

// What a process sets up before its session and tears down after it: the
// SDK's process state, fresh; the resources folder of --resources; the
// maker's native classes and the consent dialog; the two analytics clients,
// pointed at the data directory and at the endpoints of the flags or of the
// settings assets, whose queues get a last upload at the end. A session runs
// inside one; ending it and making another starts as a new process would.
class AppProcess {
 public:
  explicit AppProcess(const Options& options);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

 private:
  Kestrune::SdkProcess sdk_;
};

// What one headless session played and showed.
struct HeadlessOutcome : RunTotals {
  double gameSeconds = 0;
  double wallSeconds = 0;  // from the set-up to the end of play
  const char* stoppedBy = "";  // game_seconds, runs, runs_bound or signal
  int signal = 0;              // the stop signal received, if any
  bool traceOk = true;
};

// Sets up the process, plays headless until a stop condition and ends it;
// progress lines go to progressOut unless it is null; played, when given,
// sees the outcome before the process is ended (its last uploads).
HeadlessOutcome PlayHeadless(const Options& options, std::FILE* progressOut,
                             const std::function<void(const HeadlessOutcome&)>& played = {});
// Plays headless until a stop condition; prints progress and the JSON summary.
int RunHeadless(const Options& options);
// Plays in a window until the player quits or --quit-after ends the run.
// The headless binary hands this over to the window binary beside it.
int RunWindowed(const Options& options, char** argv);

#pragma once
// Plays simulated players on every core: each player under each variant is
// one job of sessions played one after another on a data directory of its
// own, each session a headless run of the real game that starts and ends the
// SDK's process state as a new start of the game does. Worker processes (as
// many as the job count) take jobs one at a time; results are kept by player
// and variant, so they are the same whatever the job count.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/simulate/Population.h"
#include "app/simulate/Report.h"
#include "app/simulate/Variant.h"

namespace simulate {

struct PoolPlan {
  Population population;
  std::uint64_t seed = 1;
  std::vector<Variant> variants;
  Shard shard;
  int jobs = 1;
  std::string resourcesDir;  // empty: beside the binary
};

struct PoolResult {
  std::vector<PlayerResult> players;  // the shard's players, by index
  std::string error;                  // set when a session failed; players then empty
  int signal = 0;                     // SIGINT or SIGTERM that stopped the run
  int workers = 0;                    // worker processes started: --jobs, or one a job if fewer
  std::string fewerWorkers;           // why fewer started than that, when the system refused more
};

// Called after every finished job with the jobs done and in all.
using PoolProgress = std::function<void(std::size_t done, std::size_t total)>;

// Forks: call from a process with one thread. A stop signal (StopSignals)
// ends every session still playing and the run.
PoolResult PlayPopulation(const PoolPlan& plan, const PoolProgress& progress);

}  // namespace simulate

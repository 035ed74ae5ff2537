#include "app/simulate/PlayerPool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "app/Options.h"
#include "app/Session.h"
#include "app/StopSignals.h"
#include "engine/Log.h"
#include "engine/Result.h"
#include "engine/SqliteFile.h"

namespace simulate {
namespace {

namespace fs = std::filesystem;

// The headless run a session is: the same options a command line would give.
Options SessionOptions(const PoolPlan& plan, const PlayerPlan& player, const SessionPlan& session,
                       const Variant& variant, const std::string& dataDir) {
  Options options;
  options.headless = true;
  options.autoplay = AutoplayMode::Random;
  options.autoplayMatchChance = player.skill;
  options.seed = session.seed;
  options.seedGiven = true;
  options.runs = session.runs;
  options.dataDir = dataDir;
  options.resourcesDir = plan.resourcesDir;
  options.consent = ConsentAnswer(player);
  if (session.rewardedAt) options.rewardedAt = {*session.rewardedAt};
  options.settings = variant.overrides.numbers;
  options.adDemandPath = variant.overrides.demandPath;
  options.wallClockStart = session.wallClockStart;
  options.offline = true;
  return options;
}

// How long a player's job plays, in no unit: a session costs about as much to
// start and end as a few figures, and a random bot at skill p plays about
// 1 / (1 - p) figures a run.
double ExpectedWork(const PlayerPlan& player) {
  const double figuresPerRun = 1.0 / (1.0 - std::min(0.95, static_cast<double>(player.skill)));
  double work = 0;
  for (const SessionPlan& session : player.sessions) work += 4.0 + session.runs * figuresPerRun;
  return work;
}

// What a worker sends back for each job.
struct JobRecord {
  std::uint32_t job;
  std::int32_t failed;  // a session stopped by a signal
  PlayerFigures figures;
  // The first error line of the job's sessions (a data folder that is full,
  // a failure of the game), cut to fit; empty when there was none.
  char error[256];
};

// A job's sessions one after another in this process, each as a new start of
// the game, on a data directory of the job's own. Nothing else touches that
// directory, so the stores' files stay open from one session to the next, as
// a device's files stay in its memory between starts of the game; they close
// when the last session has played.
PlayerFigures PlaySessions(const PoolPlan& plan, const PlayerPlan& player, const Variant& variant,
                           const std::string& dataDir, bool& failed) {
  const engine::sqlite_file::KeptStoreConnections keptStores;
  PlayerFigures figures;
  for (const SessionPlan& session : player.sessions) {
    const HeadlessOutcome outcome =
        PlayHeadless(SessionOptions(plan, player, session, variant, dataDir), nullptr);
    if (outcome.signal) {
      failed = true;
      break;
    }
    ++figures.sessions;
    figures.runs += outcome.runs;
    figures.gameSeconds += outcome.gameSeconds;
    figures.maxLevel = std::max(figures.maxLevel, outcome.maxLevel);
    figures.interstitials += outcome.interstitials;
    figures.rewarded += outcome.rewarded;
    figures.impressions += outcome.impressions;
    figures.revenue += outcome.revenue;
  }
  return figures;
}

// A job: its sessions, then its data directory goes.
PlayerFigures PlayJob(const PoolPlan& plan, const PlayerPlan& player, const Variant& variant,
                      const std::string& dataDir, bool& failed) {
  const PlayerFigures figures = PlaySessions(plan, player, variant, dataDir, failed);
  std::error_code ec;
  fs::remove_all(dataDir, ec);
  return figures;
}

bool ReadWhole(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteWhole(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A worker: plays the jobs it is sent until its job pipe closes.
[[noreturn]] void RunWorker(const PoolPlan& plan, const std::vector<int>& players, const std::string& scratch,
                            int jobs, int results) {
  // The game's log lines of thousands of sessions would bury the progress:
  // they are not written, and whatever else is goes nowhere.
  engine::Log::SetStderrSink(false);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  // A session that could not keep its data, or that failed, would give
  // figures no player gets: its first error line ends the run.
  std::mutex errorMutex;
  std::string firstError;
  const engine::Subscription errors =
      engine::Log::Listen([&](engine::LogType type, const std::string& message, const std::string&) {
        if (type == engine::LogType::Info || type == engine::LogType::Warning) return;
        const std::lock_guard lock(errorMutex);
        if (firstError.empty()) firstError = message;
      });
  std::uint32_t job = 0;
  while (ReadWhole(jobs, &job, sizeof job)) {
    const std::size_t variant = job % plan.variants.size();
    const PlayerPlan player = PlanPlayer(plan.population, plan.seed, players[job / plan.variants.size()]);
    bool failed = false;
    JobRecord record{job, 0, {}, {}};
    const std::string dataDir =
        scratch + "/player-" + std::to_string(player.index) + "-variant-" + std::to_string(variant);
    record.figures = PlayJob(plan, player, plan.variants[variant], dataDir, failed);
    record.failed = failed ? 1 : 0;
    {
      const std::lock_guard lock(errorMutex);
      firstError.copy(record.error, sizeof record.error - 1);
      failed = failed || !firstError.empty();
    }
    if (!WriteWhole(results, &record, sizeof record)) ::_exit(3);
    if (failed) ::_exit(4);
  }
  ::_exit(0);
}

constexpr const char* kScratchPrefix = "cubeflow-simulate-";
constexpr const char* kScratchLock = ".lock";

// A run's folder for its players' data directories. The lock file in it is
// locked while the run or any of its workers lives, so that a later run can
// tell the folder of a run that was killed from a folder in use.
struct Scratch {
  std::string path;
  int lock = -1;
};

// Removes the folders that runs killed before they could remove their own
// (SIGKILL, the out-of-memory killer) left in base: this user's, whose lock
// no process holds.
void RemoveAbandonedScratch(const std::string& base) {
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != std::strlen(kScratchPrefix) + 6 || !name.starts_with(kScratchPrefix)) continue;
    const int lock = ::open((it->path() / kScratchLock).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) continue;
    struct stat info {};
    if (::fstat(lock, &info) == 0 && info.st_uid == ::geteuid() && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      std::error_code removeError;
      fs::remove_all(it->path(), removeError);
    }
    ::close(lock);
  }
}

// A folder of its own for the run's data directories: $TMPDIR, else the
// memory file system /dev/shm (a simulated player's data needs no disk),
// else /tmp. It is made under a hidden name and takes its own once locked,
// so that no other run sees it unlocked; a file system without locks leaves
// it unlocked, and then no run takes it for abandoned either.
engine::Result<Scratch> MakeScratch() {
  const char* tmp = std::getenv("TMPDIR");
  const bool fromTmpdir = tmp && *tmp;
  std::string base = fromTmpdir ? tmp : "/tmp";
  if (!fromTmpdir && ::access("/dev/shm", W_OK | X_OK) == 0) base = "/dev/shm";
  RemoveAbandonedScratch(base);
  std::string hidden = base + "/." + kScratchPrefix + "XXXXXX";
  Scratch scratch;
  if (::mkdtemp(hidden.data())) {
    scratch.path = base + "/" + fs::path(hidden).filename().string().substr(1);
    scratch.lock = ::open((hidden + "/" + kScratchLock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (scratch.lock >= 0) ::flock(scratch.lock, LOCK_EX | LOCK_NB);
    if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, scratch.path.c_str(), RENAME_NOREPLACE) == 0) return scratch;
  }
  const std::string error = std::strerror(errno);
  if (scratch.lock >= 0) ::close(scratch.lock);
  std::error_code ec;
  fs::remove_all(hidden, ec);
  return engine::Failure("cannot make a scratch folder in " + base + (fromTmpdir ? " ($TMPDIR)" : "") + ": " + error);
}

struct Worker {
  pid_t pid = -1;
  int jobs = -1;     // parent's end of the job pipe
  int results = -1;  // parent's end of the result pipe
  bool busy = false;
  std::uint32_t job = 0;
  std::string received;
};

}  // namespace

PoolResult PlayPopulation(const PoolPlan& plan, const PoolProgress& progress) {
  PoolResult result;
  // The shard's players by index; each worker draws a player's plan again
  // from the index rather than holding every plan.
  std::vector<int> players;
  std::vector<double> work;
  for (int i = plan.shard.index - 1; i < plan.population.players; i += plan.shard.count) {
    const PlayerPlan player = PlanPlayer(plan.population, plan.seed, i);
    players.push_back(i);
    work.push_back(ExpectedWork(player));
    PlayerResult& r = result.players.emplace_back();
    r.index = player.index;
    r.skill = player.skill;
    r.personalized = player.personalized;
    r.eu = player.eu;
    r.days = player.days;
    r.firstSessionSeed = player.sessions.empty() ? 0 : player.sessions.front().seed;
    r.byVariant.assign(plan.variants.size(), PlayerFigures{});
  }
  const engine::Result<Scratch> made = MakeScratch();
  if (!made) {
    result.error = made.Error();
    return result;
  }
  const std::string& scratch = made->path;

  const std::size_t total = players.size() * plan.variants.size();
  // The longest jobs first, so that no long job is left to run alone at the
  // end while the other workers have nothing to do.
  std::vector<std::uint32_t> order(total);
  for (std::size_t job = 0; job < total; ++job) order[job] = static_cast<std::uint32_t>(job);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return work[a / plan.variants.size()] > work[b / plan.variants.size()];
  });
  std::vector<Worker> workers(std::min<std::size_t>(static_cast<std::size_t>(std::max(1, plan.jobs)), total));
  // Why the system started no more workers (a limit of processes or of open
  // files); those started play every job.
  std::string refused;
  for (Worker& worker : workers) {
    int jobPipe[2] = {-1, -1};
    int resultPipe[2] = {-1, -1};
    if (::pipe2(jobPipe, O_CLOEXEC) != 0 || ::pipe2(resultPipe, O_CLOEXEC) != 0) {
      refused = std::string("cannot make a pipe: ") + std::strerror(errno);
      for (const int fd : jobPipe) {
        if (fd >= 0) ::close(fd);
      }
      break;
    }
    const pid_t pid = ::fork();
    const int forkError = errno;
    if (pid == 0) {
      // Only this worker's own ends stay open in it.
      for (Worker& other : workers) {
        if (other.jobs >= 0) ::close(other.jobs);
        if (other.results >= 0) ::close(other.results);
      }
      ::close(jobPipe[1]);
      ::close(resultPipe[0]);
      RunWorker(plan, players, scratch, jobPipe[0], resultPipe[1]);
    }
    ::close(jobPipe[0]);
    ::close(resultPipe[1]);
    if (pid < 0) {
      refused = std::string("cannot start a worker process: ") + std::strerror(forkError);
      ::close(jobPipe[1]);
      ::close(resultPipe[0]);
      break;
    }
    worker.pid = pid;
    worker.jobs = jobPipe[1];
    worker.results = resultPipe[0];
    ++result.workers;
  }
  if (!refused.empty()) {
    if (result.workers == 0) {
      result.error = refused;
    } else {
      result.fewerWorkers = refused + "; " + std::to_string(result.workers) + " of " +
                            std::to_string(workers.size()) + " play the run";
    }
    workers.resize(static_cast<std::size_t>(result.workers));
  }

  std::size_t next = 0;
  std::size_t done = 0;
  // Hands the worker the next job, or closes its job pipe when none is left.
  auto assign = [&](Worker& worker) {
    worker.received.clear();
    if (next < total && result.error.empty()) {
      worker.job = order[next++];
      if (WriteWhole(worker.jobs, &worker.job, sizeof worker.job)) {
        worker.busy = true;
        return;
      }
      result.error = "a worker process took no job";
    }
    worker.busy = false;
    ::close(worker.jobs);
    worker.jobs = -1;
  };
  if (result.error.empty()) {
    for (Worker& worker : workers) assign(worker);
  }
  while (result.error.empty()) {
    if (const int signal = StopSignals::Received()) {
      result.error = "stopped by signal " + std::to_string(signal);
      break;
    }
    std::vector<pollfd> fds;
    std::vector<Worker*> polled;
    for (Worker& worker : workers) {
      if (!worker.busy) continue;
      fds.push_back({worker.results, POLLIN, 0});
      polled.push_back(&worker);
    }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      result.error = std::string("waiting for the workers failed: ") + std::strerror(errno);
      break;
    }
    for (std::size_t i = 0; i < fds.size() && result.error.empty(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Worker& worker = *polled[i];
      char buffer[sizeof(JobRecord)];
      const ssize_t n = ::read(worker.results, buffer, sizeof(JobRecord) - worker.received.size());
      if (n < 0 && errno == EINTR) continue;
      const std::string which = "player " + std::to_string(players[worker.job / plan.variants.size()]) + ", variant " +
                                plan.variants[worker.job % plan.variants.size()].name;
      if (n <= 0) {
        int status = 0;
        ::waitpid(worker.pid, &status, 0);
        worker.pid = -1;
        result.error = which + ": its worker " +
                       (WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                            : "ended without its figures");
        break;
      }
      worker.received.append(buffer, static_cast<std::size_t>(n));
      if (worker.received.size() < sizeof(JobRecord)) continue;
      JobRecord record;
      std::memcpy(&record, worker.received.data(), sizeof record);
      const std::string error(record.error, ::strnlen(record.error, sizeof record.error));
      if (record.job != worker.job || record.failed || !error.empty()) {
        result.error = which + (record.job != worker.job ? ": figures of another job"
                                : record.failed      ? ": a session was stopped"
                                                     : ": " + error);
        break;
      }
      result.players[record.job / plan.variants.size()].byVariant[record.job % plan.variants.size()] =
          record.figures;
      ++done;
      if (progress) progress(done, total);
      assign(worker);
    }
  }
  // Every worker ends: at once after a failure, else once its pipe closed.
  for (Worker& worker : workers) {
    if (worker.jobs >= 0) ::close(worker.jobs);
    if (worker.pid > 0 && !result.error.empty()) ::kill(worker.pid, SIGKILL);
    if (worker.pid > 0) ::waitpid(worker.pid, nullptr, 0);
    if (worker.results >= 0) ::close(worker.results);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (made->lock >= 0) ::close(made->lock);
  if (!result.error.empty()) result.players.clear();
  result.signal = StopSignals::Received();
  return result;
}

}  // namespace simulate

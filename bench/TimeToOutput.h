#pragma once
// Times a program from its start to a marker on one of its output streams,
// for the start-up benchmarks. Header-only: both benchmark binaries use it.
//
// Index: finding the binaries (BesideThisBinary, BuiltCubeflow,
// OneFrameHeadless); timing a start (TimedStart, TimeToOutput, TimeEachRun).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The file name beside this benchmark binary.
inline std::filesystem::path BesideThisBinary(const char* name) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / name;
}

// cubeflow beside this binary, or "" with the benchmark skipped when it is
// not built.
inline std::string BuiltCubeflow(benchmark::State& state) {
  const std::string program = BesideThisBinary("cubeflow").string();
  if (access(program.c_str(), X_OK) == 0) return program;
  state.SkipWithError((program + " is not built").c_str());
  return "";
}

// The arguments of a one-frame headless run on dataDir, made if missing (it
// is warm from the second run on).
inline std::vector<std::string> OneFrameHeadless(const std::filesystem::path& dataDir) {
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  return {"--headless", "--game-seconds", "0.016", "--data-dir", dataDir.string()};
}

struct TimedStart {
  bool exited = false;   // the program ran and exited with 0
  bool seen = false;     // the marker appeared
  double seconds = 0;    // from the spawn to the marker (or to the stream's end)
  std::string output;    // what the watched stream said up to then
};

// Runs program with args; reads the watched stream (1 stdout, 2 stderr) until
// marker appears, sends the other to /dev/null, then waits for the program.
// Spawned without copying this process (posix_spawn), so the time is the
// program's own, not that of forking a benchmark binary.
inline TimedStart TimeToOutput(const std::string& program, const std::vector<std::string>& args, int watched,
                               const std::string& marker) {
  TimedStart result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], watched);
  posix_spawn_file_actions_addopen(&actions, watched == 1 ? 2 : 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  while (!result.seen && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(n));
    result.seen = result.output.find(marker) != std::string::npos;
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
  }
  close(pipeFds[0]);
  int status = 0;
  result.exited = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// Times one warm-up run, then one run an iteration; a run without what the
// figure needs (ok) skips the benchmark with the error instead of counting.
template <class Ok>
void TimeEachRun(benchmark::State& state, const std::string& program, const std::vector<std::string>& args,
                 int watched, const std::string& marker, Ok ok, const char* error) {
  if (!ok(TimeToOutput(program, args, watched, marker))) {
    state.SkipWithError(error);
    return;
  }
  for (auto _ : state) {
    const TimedStart run = TimeToOutput(program, args, watched, marker);
    if (!ok(run)) {
      state.SkipWithError(error);
      break;
    }
    state.SetIterationTime(run.seconds);
  }
}

}  // namespace bench

// Limits of the machine through the real binary: a file size limit and a
// trace that cannot be written never kill a run or pass for success, and a
// failure that repeats is written once with its count.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/Cubeflow.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  bool exited = false;
  int code = -1;
  // Standard output and error, both through a pipe, which no file size limit applies to.
  std::string output;
};

// cubeflow ARGS with RLIMIT_FSIZE set to limitBytes in the child (none when negative).
Outcome RunWithLimit(const std::string& args, long limitBytes) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const std::string command = "exec " + CubeflowCommand() + " " + args;
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (limitBytes >= 0) {
      const rlimit limit{static_cast<rlim_t>(limitBytes), static_cast<rlim_t>(limitBytes)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  Outcome run;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return run;
  run.exited = WIFEXITED(status);
  run.code = run.exited ? WEXITSTATUS(status) : -1;
  return run;
}

std::size_t LinesWith(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (const std::string& line : Lines(text)) count += line.find(part) != std::string::npos;
  return count;
}

class Limits : public ::testing::Test {
 protected:
  std::string Play(const std::string& more = "") const {
    return "--headless --autoplay random:0.5 --game-seconds 20000 --seed 3 --data-dir " + (dir / "data").string() +
           more;
  }
  TempDir temp{"cubeflow-limits"};
  const fs::path dir = temp.path();
};

TEST_F(Limits, AFileSizeLimitFailsWritesWithoutKillingTheRun) {
  for (const long kb : {0L, 8L, 64L, 1024L}) {
    SCOPED_TRACE(std::to_string(kb) + " KB");
    fs::remove_all(dir / "data");
    const Outcome run = RunWithLimit(Play(), kb * 1024);
    ASSERT_TRUE(run.exited) << "killed, output:\n" << run.output.substr(0, 2000);
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.output.find("\"stopped_by\":\"game_seconds\""), std::string::npos) << run.output.substr(0, 2000);
    // Every save of the run fails once the limit is reached: one line, then
    // the count.
    EXPECT_LE(LinesWith(run.output, "KeyValueStore: cannot save"), 2u) << run.output.substr(0, 4000);
  }
}

TEST_F(Limits, ATraceThatCannotBeWrittenIsReportedWithItsExitCode) {
  struct Case {
    const char* name;
    std::string trace;
    long limit;
  };
  for (const Case& c : {Case{"device full at the final flush", "/dev/full", -1},
                        Case{"file size limit during the run", (dir / "trace.jsonl").string(), 64 * 1024}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "data");
    const Outcome run = RunWithLimit(Play(" --trace " + c.trace), c.limit);
    ASSERT_TRUE(run.exited) << run.output.substr(0, 2000);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(LinesWith(run.output, "writing the trace failed (disk full?); the trace stops here"), 1u)
        << run.output.substr(0, 4000);
    EXPECT_NE(run.output.find("\"stopped_by\":\"game_seconds\""), std::string::npos);
    // A file stops at the end of a whole line, where the failed write left half of one.
    if (c.limit < 0) continue;
    const std::string trace = ReadFile(c.trace);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    for (const std::string& line : Lines(trace)) {
      EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
    }
  }
}

}  // namespace

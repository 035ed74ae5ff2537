#pragma once
// The binary under test as the first word of a shell command, quoted so that
// a checkout under any path (spaces, quotes) runs, and running a command with
// its standard output captured.
#include <sys/wait.h>

#include <cstddef>
#include <cstdio>
#include <string>

inline std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline const std::string& CubeflowCommand() {
  static const std::string command = ShellQuoted(CUBEFLOW_BINARY);
  return command;
}

// What a shell command printed on its standard output, and its exit code
// (-1 when it could not be run or did not exit).
struct ShellRun {
  int code = -1;
  std::string out;
};

inline ShellRun RunShell(const std::string& command) {
  ShellRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

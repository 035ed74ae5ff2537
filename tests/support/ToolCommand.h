#pragma once
// Runs one of cubeflow's tool commands (cubeflow <command> ARGS) in this
// process, with its standard output captured and its error output dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Answers the command's exit code; out gets what it printed.
inline int RunToolCommand(int (*command)(int, char**), std::vector<std::string> args, std::string& out) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int code = command(static_cast<int>(argv.size()), argv.data());
  out = ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  return code;
}

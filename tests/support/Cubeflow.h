#pragma once
// The binary under test as the first word of a shell command, quoted so that
// a checkout under any path (spaces, quotes) runs.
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

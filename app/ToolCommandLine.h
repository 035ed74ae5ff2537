#pragma once
// What the tool commands (cubeflow NAME ...) share on their command lines.
#include <optional>
#include <string>

// Writes "cubeflow NAME: message" and the command's usage to stderr; answers 2.
int ToolUsageError(const char* command, const char* usage, const std::string& message);

// "--data-dir DIR" at argv[i]: takes DIR into dataDir and moves i past it.
// Answers an error text when DIR is missing or empty or the flag came before.
std::optional<std::string> TakeDataDir(int argc, char** argv, int& i, std::optional<std::string>& dataDir);

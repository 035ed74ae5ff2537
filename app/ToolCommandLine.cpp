/*
 * Gives the tool commands one wording and one set of exit codes for their messages, and reads
 * flags in place. The Take functions work on the caller's argv index and report failures as a
 * Status, leaving it to the caller to print them.
 */
#include "app/ToolCommandLine.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

int ToolUsageError(const char* command, const char* usage, const std::string& message) {
  std::fprintf(stderr, "cubeflow %s: %s\n\n%s", command, message.c_str(), usage);
  return 2;
}

bool PrintedHelp(const std::string& arg, const char* usage) {
  if (arg != "--help" && arg != "-h") return false;
  std::fputs(usage, stdout);
  return true;
}

int ToolFailed(const char* tool, const std::string& command, const std::string& message) {
  std::fprintf(stderr, "cubeflow %s %s: %s\n", tool, command.c_str(), message.c_str());
  return 1;
}

void PrintLine(std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  // stdio locks the stream per call, so the line end must go out in the same fwrite as the text.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

engine::Status TakeFlagValue(int argc, char** argv, int& i, const char* flag, const char* what,
                             std::optional<std::string>& value) {
  if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) return engine::Failure(std::string(flag) + " needs " + what);
  if (value) return engine::Failure(std::string(flag) + " is given twice");
  // i moves only on success; after a failure it still points at the flag.
  value = argv[++i];
  return {};
}

engine::Status CheckResources(const std::string& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  return engine::Failure("--resources: no folder at '" + dir + "'");
}

engine::Status TakeResources(int argc, char** argv, int& i, std::optional<std::string>& resources) {
  if (engine::Status taken = TakeFlagValue(argc, argv, i, "--resources", "a folder", resources); !taken) return taken;
  // When this check fails, resources is already set and i has already moved.
  return CheckResources(*resources);
}

engine::Status TakeDataDir(int argc, char** argv, int& i, std::optional<std::string>& dataDir) {
  return TakeFlagValue(argc, argv, i, "--data-dir", "a folder", dataDir);
}

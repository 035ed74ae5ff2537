#include "app/ToolCommandLine.h"

#include <cstdio>

int ToolUsageError(const char* command, const char* usage, const std::string& message) {
  std::fprintf(stderr, "cubeflow %s: %s\n\n%s", command, message.c_str(), usage);
  return 2;
}

std::optional<std::string> TakeDataDir(int argc, char** argv, int& i, std::optional<std::string>& dataDir) {
  if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) return "--data-dir needs a directory";
  if (dataDir) return "--data-dir is given twice";
  dataDir = argv[++i];
  return std::nullopt;
}

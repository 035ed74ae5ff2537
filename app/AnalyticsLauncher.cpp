#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/AnalyticsCommand.h"

// The collector and its HTTP server live in a binary of their own, so that
// headless runs and the other tools never load the server's libraries.
int RunAnalyticsCommand(int argc, char** argv) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto collector = self.parent_path() / "cubeflow-collector";
  if (ec || !std::filesystem::exists(collector)) {
    std::fprintf(stderr, "cubeflow analytics: the collector binary is not installed beside cubeflow\n");
    return 1;
  }
  std::vector<char*> args;
  args.push_back(const_cast<char*>(collector.c_str()));
  args.push_back(const_cast<char*>("analytics"));
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(collector.c_str(), args.data());
  std::fprintf(stderr, "cubeflow analytics: cannot start %s: %s\n", collector.c_str(), std::strerror(errno));
  return 1;
}

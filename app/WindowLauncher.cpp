#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/Session.h"

// The window and its libraries live in a binary of their own, so that
// headless runs and tools never load them.
int RunWindowed(const Options&, char** argv) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto window = self.parent_path() / "cubeflow-window";
  if (ec || !std::filesystem::exists(window)) {
    std::fprintf(stderr, "cubeflow: the window binary is not installed beside cubeflow; run with --headless\n");
    return 1;
  }
  execv(window.c_str(), argv);
  std::fprintf(stderr, "cubeflow: cannot start %s: %s; run with --headless\n", window.c_str(), std::strerror(errno));
  return 1;
}

/*
 * Finds the running executable through /proc/self/exe, so the sibling binary is located whatever
 * the working directory, and replaces the process image with it.
 */
#include "app/HandOver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

int HandOver(const char* binary, char** args, const char* who, const char* what, const char* hint) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto path = self.parent_path() / binary;
  if (ec || !std::filesystem::exists(path)) {
    std::fprintf(stderr, "%s: the %s binary is not installed beside cubeflow%s\n", who, what, hint);
    return 1;
  }
  execv(path.c_str(), args);
  // Reached only after a failed execv, while errno still holds its reason.
  std::fprintf(stderr, "%s: cannot start %s: %s%s\n", who, path.c_str(), std::strerror(errno), hint);
  return 1;
}

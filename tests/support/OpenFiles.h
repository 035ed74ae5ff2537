#pragma once
// Whether this process has a file open, by the descriptors it holds.
#include <filesystem>
#include <system_error>

inline bool OpenInThisProcess(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(file, ec);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError) == wanted) return true;
  }
  return false;
}

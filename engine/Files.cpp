#include "engine/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

namespace engine {

FileText ReadWholeFile(const std::filesystem::path& path, std::size_t maxBytes, Links links) {
  FileProblem problem = FileProblem::Unreadable;
  const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
  // O_NONBLOCK lets a FIFO without a writer open at once, so that the type check below can refuse
  // it. With O_NOFOLLOW a link at the path fails here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noFollow);
  if (fd < 0) {
    return Failure("cannot read " + path.string() + ": " + std::strerror(errno),
                   errno == ENOENT ? FileProblem::Missing : FileProblem::Unreadable);
  }
  struct stat info {};
  std::string text;
  std::string why;
  if (::fstat(fd, &info) != 0) {
    why = "cannot read " + path.string() + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = path.string() + " is not a regular file";
  } else if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    problem = FileProblem::TooLarge;
    why = path.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
  } else {
    // One byte more than the bound tells a file that grew past it.
    text.resize(static_cast<std::size_t>(info.st_size) + 1);
    // With a bound of 100 and a size of 40 the buffer starts at 41: 40 bytes arrive, the next read
    // returns 0 and the text is cut to 40. If the file keeps growing, the buffer doubles to 82,
    // then stops at 101, and 101 bytes read means too large.
    std::size_t got = 0;
    while (why.empty() && got < maxBytes + 1) {
      if (got == text.size()) text.resize(std::min(maxBytes + 1, text.size() * 2));
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) why = "cannot read " + path.string() + ": " + std::strerror(errno);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (why.empty() && got > maxBytes) {
      problem = FileProblem::TooLarge;
      why = path.string() + " is larger than " + std::to_string(maxBytes) + " bytes";
    }
    text.resize(got);
  }
  ::close(fd);
  if (!why.empty()) return Failure(std::move(why), problem);
  return text;
}

namespace {

namespace fs = std::filesystem;

// Where the text goes: a link's target, and whether to go through a file
// beside it (a regular file or none) or write in place.
struct WriteTarget {
  fs::path path;
  bool replace = true;
};

WriteTarget TargetOf(const fs::path& path) {
  std::error_code ec;
  WriteTarget target{path};
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target.path = resolved;
  }
  const fs::file_status status = fs::status(target.path, ec);
  target.replace = !fs::exists(status) || fs::is_regular_file(status);
  return target;
}

// Writes text into path, made when missing. The reason of a failure, empty
// when it wrote.
std::string WriteInPlace(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::strerror(errno);
  std::string why;
  for (std::size_t done = 0; why.empty() && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) why = n < 0 ? std::strerror(errno) : "nothing was written";
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
  return why;
}

// Syncs what was written to path to the disk (a file or a folder); the
// reason of a failure, empty when it is there.
std::string Sync(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return std::strerror(errno);
  const std::string why = ::fsync(fd) == 0 ? "" : std::strerror(errno);
  ::close(fd);
  return why;
}

}  // namespace

Status ReplaceFile(const fs::path& path, const std::function<Status(const fs::path& into)>& write) {
  const WriteTarget target = TargetOf(path);
  if (!target.replace) return write(target.path);
  // The new file is on the disk before it takes the name, and the name
  // after: a crash or a power cut leaves the old file or the new, whole.
  const fs::path folder = target.path.parent_path();
  const fs::path temporary = folder / ("." + target.path.stem().string() + ".tmp-" + std::to_string(::getpid()) +
                                       target.path.extension().string());
  if (!folder.empty()) {
    if (const Status made = MakeDirectories(folder); !made) {
      return Failure("cannot write " + path.string() + ": " + made.Error());
    }
  }
  std::error_code error;
  Status written = write(temporary);
  if (written) {
    if (const std::string why = Sync(temporary, 0); !why.empty()) {
      written = Failure("cannot write " + path.string() + ": " + why);
    }
  }
  if (!written) {
    fs::remove(temporary, error);
    return written;
  }
  fs::rename(temporary, target.path, error);
  if (error) {
    Failure failed("cannot replace " + path.string() + ": " + error.message());
    fs::remove(temporary, error);
    return failed;
  }
  // A folder that cannot be synced (some file systems) keeps the new name
  // as the kernel does.
  Sync(folder.empty() ? fs::path(".") : folder, O_DIRECTORY);
  return {};
}

Status WriteFileReplacing(const fs::path& path, const std::string& text) {
  return ReplaceFile(path, [&](const fs::path& into) -> Status {
    if (const std::string why = WriteInPlace(into, text); !why.empty()) {
      return Failure("cannot write " + path.string() + ": " + why);
    }
    return {};
  });
}

Status MakeDirectories(const fs::path& folder) {
  std::error_code error;
  if (fs::create_directories(folder, error) || !error) return {};
  fs::path prefix;
  for (const fs::path& part : folder) {
    prefix /= part;
    std::error_code ignored;
    if (fs::is_symlink(fs::symlink_status(prefix, ignored)) && !fs::exists(prefix, ignored)) {
      return Failure(prefix.string() + " is a symbolic link to " + fs::read_symlink(prefix, ignored).string() +
                     ", which does not exist");
    }
  }
  return Failure(error.message());
}

Status CheckReplaceable(const fs::path& path) {
  const WriteTarget target = TargetOf(path);
  std::error_code ec;
  if (!target.replace) {
    if (fs::is_directory(target.path, ec)) return Failure("cannot write '" + path.string() + "': it is a folder");
    if (::access(target.path.c_str(), W_OK) != 0) return Failure("cannot write '" + path.string() + "'");
    return {};
  }
  const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : fs::path(".");
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    const bool missing = errno == ENOENT;
    return Failure("cannot write '" + path.string() + "': its folder " + folder.string() +
                   (missing ? " does not exist" : " is not writable"));
  }
  return {};
}

}  // namespace engine

#include "engine/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace engine {

FileText ReadWholeFile(const std::filesystem::path& path, std::size_t maxBytes, Links links) {
  FileProblem problem = FileProblem::Unreadable;
  const int noFollow = links == Links::Refuse ? O_NOFOLLOW : 0;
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

}  // namespace engine

// Screenshots written as PNG files: whole, or not at all.
#include "engine/window/Png.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/ReadFile.h"
#include "support/TempDir.h"

namespace {

engine::RgbImage Noise(int width, int height) {
  engine::RgbImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  unsigned state = 12345;
  for (auto& p : image.pixels) p = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  return image;
}

TEST(WritePng, ReplacesAnEarlierShotWholeAndAFailedWriteLeavesIt) {
  TempDir temp{"cubeflow-png"};
  const auto shot = temp.path() / "shot.png";
  ASSERT_TRUE(engine::WritePng(shot.string(), Noise(4, 4)));
  const std::string earlier = ReadFile(shot);
  EXPECT_EQ(earlier.substr(1, 3), "PNG");
  // A write that fails half-way (here a file size limit, as a full disk)
  // leaves the earlier shot as it was.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(engine::WritePng(shot.string(), Noise(256, 256)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the write did not fail";
  EXPECT_EQ(ReadFile(shot), earlier);
  ASSERT_TRUE(engine::WritePng(shot.string(), Noise(8, 8)));
  EXPECT_NE(ReadFile(shot), earlier);
}

}  // namespace

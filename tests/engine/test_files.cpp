// Whole-file reads of outside input: regular files only, within a bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "engine/Files.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

TEST(ReadWholeFile, ReadsARegularFileWithinTheBoundAndRefusesTheRest) {
  TempDir temp{"cubeflow-files"};
  const fs::path small = temp.path() / "small.json";
  std::ofstream(small) << "{\"a\": 1}";
  const fs::path fifo = temp.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  const engine::FileText read = engine::ReadWholeFile(small, 8);
  ASSERT_TRUE(read) << read.Error();
  EXPECT_EQ(*read, "{\"a\": 1}");
  EXPECT_EQ(engine::ReadWholeFile(temp.path() / "empty", 8).FailureKind(), engine::FileProblem::Missing);

  struct Refused {
    fs::path path;
    std::size_t bound;
    const char* why;
  };
  for (const Refused& c : {Refused{small, 7, "is larger than 7 bytes"}, Refused{fifo, 64, "is not a regular file"},
                           Refused{"/dev/zero", 64, "is not a regular file"},
                           Refused{temp.path(), 64, "is not a regular file"},
                           Refused{temp.path() / "none", 64, "No such file or directory"}}) {
    SCOPED_TRACE(c.path);
    const engine::FileText refused = engine::ReadWholeFile(c.path, c.bound);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.Error().find(c.why), std::string::npos) << refused.Error();
    EXPECT_NE(refused.Error().find(c.path.string()), std::string::npos) << refused.Error();
  }
}

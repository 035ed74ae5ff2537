// Whole-file reads of outside input: regular files only, within a bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>

#include "engine/Files.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

TEST(ReadWholeFile, ReadsARegularFileWithinTheBoundAndRefusesTheRest) {
  TempDir temp{"cubeflow-files"};
  // The text written here is 8 bytes long, so a bound of 8 lets it through and a bound of 7
  // refuses it: the bound itself is still allowed. The temporary stream closes at the end of its
  // statement, which puts the bytes in the file before anything reads them.
  const fs::path small = temp.path() / "small.json";
  std::ofstream(small) << "{\"a\": 1}";
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a read
  // that did not refuse the pipe could hang the test.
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
  // /dev/zero never reaches an end, so it has to be refused for its kind rather than by reading it
  // through.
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

// A file written whole replaces a regular file (or a link's target, the link
// kept) through a file beside it, and writes a device in place.
TEST(WriteFileReplacing, ReplacesRegularFilesAndLinkTargetsAndWritesDevicesInPlace) {
  TempDir temp{"cubeflow-files"};
  const fs::path file = temp.path() / "report.json";
  // The old text is longer than "new", so writing over it without cutting it short would leave a
  // tail that the read below would show.
  std::ofstream(file) << "old and longer";
  const fs::path link = temp.path() / "link.json";
  const fs::path target = temp.path() / "target.json";
  std::ofstream(target) << "old";
  fs::create_symlink(target, link);

  // new.json does not exist yet: a missing file in an existing folder counts as replaceable.
  for (const fs::path& path : {file, link, temp.path() / "new.json"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(engine::CheckReplaceable(path));
    const engine::Status written = engine::WriteFileReplacing(path, "new");
    ASSERT_TRUE(written) << written.Error();
    EXPECT_EQ(*engine::ReadWholeFile(path, 64), "new");
  }
  // symlink_status looks at the link itself. Replacing the link instead of its target would leave
  // a regular file here and "old" in the target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(*engine::ReadWholeFile(target, 64), "new");
  ASSERT_TRUE(engine::CheckReplaceable("/dev/null"));
  EXPECT_TRUE(engine::WriteFileReplacing("/dev/null", "gone"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // Nothing is left beside the files written.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path())) ++entries;
  // The four are report.json, link.json, target.json and new.json; a leftover temporary file would
  // make five.
  EXPECT_EQ(entries, 4u);
  // What cannot be written is refused before any work, saying why.
  const std::pair<fs::path, std::string> refused[] = {
      {temp.path() / "missing" / "report.json", "its folder " + (temp.path() / "missing").string() + " does not exist"},
      {temp.path(), "it is a folder"},
  };
  for (const auto& [path, why] : refused) {
    const engine::Status checked = engine::CheckReplaceable(path);
    ASSERT_FALSE(checked) << path;
    EXPECT_EQ(checked.Error(), "cannot write '" + path.string() + "': " + why);
  }
  // A failure says why.
  const engine::Status under = engine::WriteFileReplacing(file / "inner.json", "new");
  ASSERT_FALSE(under);
  EXPECT_EQ(under.Error(), "cannot write " + (file / "inner.json").string() + ": Not a directory");
  // /dev/full opens normally but fails writes with ENOSPC, so this error comes from writing, not
  // from opening.
  const engine::Status full = engine::WriteFileReplacing("/dev/full", "new");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.Error(), "cannot write /dev/full: No space left on device");
}

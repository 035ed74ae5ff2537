// Texts from the command line that are not UTF-8 reach the run and its trace
// without stopping either: the run plays, and every trace line is JSON.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/Cubeflow.h"
#include "support/BinaryRuns.h"

namespace {

using binary_runs::Json;
using OutsideText = binary_runs::BinaryRunTest;

TEST_F(OutsideText, BytesThatAreNotUtf8NeitherStopTheRunNorBreakTheTrace) {
  const struct {
    const char* name;
    // The single quotes carry the JSON's double quotes and the raw bytes through the shell
    // unchanged. \xff never occurs in UTF-8, \x8a cannot start a character, and \xc3 needs a
    // continuation byte, which \x28 is not.
    std::string flags;
  } cases[] = {
      {"consent answer", "--consent '{\"showPersonalized\":\"1\xff\",\"isEuUser\":\"0\",\"userAge\":\"2\x8a\"}'"},
      {"referrer", "--referrer 'utm_source=\xc3\x28'"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = CubeflowCommand() + " --headless --autoplay miss --runs 1 --data-dir " +
                                (dir / ("data-" + std::to_string(run))).string() + " --resources " + (dir / "resources").string() + " " +
                                c.flags + " --trace " + Trace(run).string() + " >/dev/null 2>>" +
                                (dir / "err.txt").string();
    ASSERT_EQ(Run(command), 0);
    // The index moves on only here, after the command has used it for this case's data directory
    // and trace.
    std::ifstream in(Trace(run++));
    int lines = 0;
    int gameOvers = 0;
    for (std::string line; std::getline(in, line); ++lines) {
      // With exceptions off, a bad line gives a discarded value, so the check below can print it.
      const Json parsed = Json::parse(line, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << line;
      if (parsed["ev"] == "game_over") ++gameOvers;
    }
    EXPECT_EQ(gameOvers, 1);
    // The JSON library names this error when it is asked to write a string that is not UTF-8.
    EXPECT_EQ(ReadFile(dir / "err.txt").find("type_error"), std::string::npos);
  }
}

}  // namespace

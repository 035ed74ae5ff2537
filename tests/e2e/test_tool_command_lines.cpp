// The tools' command lines through the real binary: --help for every
// command, a repeated flag and a missing --resources folder are usage errors;
// standard output on a full disk or closed.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "support/Cubeflow.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

namespace {

// Runs the binary once for each row of a table and checks its exit code and a phrase in its
// answer. The expected code picks the stream to search: standard output for 0, the error output,
// caught in a temporary file, for the rest. A row's arguments are pasted into the command
// unquoted, so the shell splits them at spaces.
struct Case {
  const char* args;
  int code;
  // In standard output for code 0, else in the error output.
  const char* says;
};

// GoogleTest finds this by argument lookup and prints the command line for a failing case instead
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.args; }

class ToolCommandLines : public ::testing::TestWithParam<Case> {};

TEST_P(ToolCommandLines, AnswerWithTheirExitCode) {
  const Case& c = GetParam();
  TempDir temp{"cubeflow-tool-lines"};
  const std::string err = (temp.path() / "err").string();
  const auto [code, out] = RunShell(CubeflowCommand() + " " + c.args + " 2>" + err);
  // Stops here, since without a real exit code the checks below would say nothing about the tool.
  ASSERT_NE(code, -1) << "did not run or did not exit";
  EXPECT_EQ(code, c.code) << out;
  const std::string errors = ReadFile(err);
  const std::string& where = c.code == 0 ? out : errors;
  EXPECT_NE(where.find(c.says), std::string::npos) << "out:\n" << out << "\nerr:\n" << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ToolCommandLines,
    ::testing::Values(
        Case{"config fetch --help", 0, "usage: cubeflow config"}, Case{"config serve --help", 0, "usage: cubeflow config"},
        Case{"config check -h", 0, "usage: cubeflow config"}, Case{"config --help validate x", 0, "usage: cubeflow config"},
        Case{"analytics-queue --upload --help", 0, "usage: cubeflow analytics-queue"},
        Case{"prefs --help", 0, "usage: cubeflow prefs"}, Case{"rates --help", 0, "usage: cubeflow rates"},
        Case{"crypt encrypt --help", 0, "usage: cubeflow crypt"},
        Case{"analytics serve --help", 0, "usage: cubeflow analytics"},
        Case{"analytics report --dir x -h", 0, "usage: cubeflow analytics"},
        Case{"simulate merge --help", 0, "usage: cubeflow simulate"},
        Case{"prefs --forget-consent --forget-consent", 2, "--forget-consent is given twice"},
        Case{"rates --rates-endpoint http://127.0.0.1:1 --rates-endpoint http://127.0.0.1:2", 2,
             "--rates-endpoint is given twice"},
        Case{"rates --resources /nonexistent", 2, "--resources: no folder at '/nonexistent'"},
        Case{"analytics-queue --upload --resources /nonexistent", 2, "--resources: no folder at '/nonexistent'"},
        Case{"config check --resources /nonexistent", 2, "--resources: no folder at '/nonexistent'"},
        Case{"--headless --resources /nonexistent", 2, "--resources: no folder at '/nonexistent'"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char* c = info.param.args; *c && name.size() < 60; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name + "_" + std::to_string(info.index);
    });

// What a command prints to a full disk is lost: it says so and fails, both
// when a write fails on the way (a long run's progress) and at the end.
TEST(StandardOutput, OnAFullDiskTheCommandFails) {
  TempDir temp{"cubeflow-full-output"};
  const std::string data = ShellQuoted((temp.path() / "data").string());
  const std::string err = ShellQuoted((temp.path() / "err").string());
  for (const std::string& args : {std::string("--help"), std::string("crypt encrypt --key k hello"),
                                 "--headless --autoplay perfect --game-seconds 3600 --data-dir " + data}) {
    SCOPED_TRACE(args);
    const ShellRun run = RunShell(CubeflowCommand() + " " + args + " >/dev/full 2>" + err);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(ReadFile(temp.path() / "err").find("cubeflow: standard output could not be written in full"),
              std::string::npos)
        << ReadFile(temp.path() / "err");
  }
}

// A run started with standard output closed prints into nothing, not into
// the first file it opens.
TEST(StandardOutput, ClosedItTakesNoFileOfTheRun) {
  TempDir temp{"cubeflow-closed-output"};
  const auto trace = temp.path() / "trace.jsonl";
  const ShellRun run = RunShell(CubeflowCommand() + " --headless --autoplay perfect --game-seconds 600 --data-dir " +
                                ShellQuoted((temp.path() / "data").string()) + " --trace " +
                                ShellQuoted(trace.string()) + " >&- 2>/dev/null");
  EXPECT_EQ(run.code, 0);
  for (const std::string& line : Lines(ReadFile(trace))) EXPECT_EQ(line.front(), '{') << line;
  for (const char* lock : {"analytics.db.lock", "maker-analytics.db.lock"}) {
    EXPECT_EQ(ReadFile(temp.path() / "data" / lock), "") << lock;
  }
}

// A reader of a run's output that goes away (`| head -1`) stops the run as
// SIGTERM does, where SIGPIPE killed it mid-write: the trace ends whole. A
// tool's output then fails and says so.
TEST(StandardOutput, AReaderThatGoesAwayStopsARunCleanly) {
  TempDir temp{"cubeflow-gone-reader"};
  const auto file = [&temp](const char* name) { return ShellQuoted((temp.path() / name).string()); };
  const ShellRun run =
      RunShell("(" + CubeflowCommand() + " --headless --autoplay random:0.9 --runs 100000 --data-dir " + file("data") +
               " --trace " + file("trace.jsonl") + " 2>" + file("err") + "; echo $? >" + file("code") + ") | head -1");
  EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
  EXPECT_EQ(ReadFile(temp.path() / "code"), "141\n") << ReadFile(temp.path() / "err");
  const std::string trace = ReadFile(temp.path() / "trace.jsonl");
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n') << "the trace ends mid-line";
  EXPECT_LT(Lines(trace).size(), 1000000u) << "the run played on";

  const ShellRun listed = RunShell("(" + CubeflowCommand() + " crypt encrypt --key k " + std::string(100000, 'a') +
                                   " 2>" + file("tool-err") + "; echo $? >" + file("tool-code") + ") | head -c 1");
  EXPECT_EQ(ReadFile(temp.path() / "tool-code"), "1\n");
  EXPECT_NE(ReadFile(temp.path() / "tool-err").find("standard output could not be written in full"),
            std::string::npos)
      << ReadFile(temp.path() / "tool-err");
}

}  // namespace

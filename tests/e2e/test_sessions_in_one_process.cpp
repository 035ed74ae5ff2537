// Sessions played one after another in one process, as a population
// simulation plays them: each one's trace is the trace of a new process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/Session.h"
#include "engine/Clock.h"
#include "engine/Log.h"
#include "support/BinaryRuns.h"
#include "support/Cubeflow.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A headless run of play with its own data directory and trace.
std::vector<std::string> Args(const std::string& play, const fs::path& data, const fs::path& trace) {
  auto args = Words("--headless " + play);
  for (const std::string& word : {std::string("--data-dir"), data.string(), std::string("--trace"), trace.string()}) {
    args.push_back(word);
  }
  return args;
}

// Plays as the headless run does, inside this process.
void PlayHere(const std::vector<std::string>& args) {
  const ParseResult parsed = ParseOptions(args);
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& options = *parsed.options;
  AppProcess process(options);
  Session session(options, std::make_unique<engine::VirtualFrameClock>(1.0 / 60.0), nullptr, true);
  session.Start();
  while (!session.Finished()) {
    session.BeforeFrame();
    session.runtime().Step();
  }
}

// The first line where the traces part, or "" when they are the same.
std::string FirstDifference(const std::string& here, const std::string& fresh) {
  std::istringstream a(here), b(fresh);
  std::string lineA, lineB;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return "";
    if (moreA != moreB || lineA != lineB) {
      return "line " + std::to_string(line) + ": here " + (moreA ? lineA : "(end)") + ", new process " +
             (moreB ? lineB : "(end)");
    }
  }
}

void PlayInNewProcess(const std::vector<std::string>& args) {
  std::string command = CubeflowCommand();
  for (const std::string& arg : args) command += " " + ShellQuoted(arg);
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

TEST(SessionsInOneProcess, EachStartsAsFreshAsANewProcess) {
  const TempDir dir("cubeflow-sessions");
  const std::string plays[] = {"--autoplay perfect --game-seconds 600 --seed 7 --rewarded-at 100,300",
                               "--autoplay random:0.7 --game-seconds 600 --seed 7 --rewarded-at 100,300"};
  std::string fresh[2];
  for (int p = 0; p < 2; ++p) {
    const fs::path trace = dir.path() / ("fresh-" + std::to_string(p) + ".jsonl");
    PlayInNewProcess(Args(plays[p], dir.path() / ("fresh-data-" + std::to_string(p)), trace));
    fresh[p] = ReadFile(trace);
    ASSERT_NE(fresh[p].find("\"ev\":\"ad\""), std::string::npos) << "the run shows ads";
  }
  engine::Log::SetStderrSink(false);
  // Twice each, alternating, so every session follows one that left state behind.
  for (int session = 0; session < 4; ++session) {
    SCOPED_TRACE("session " + std::to_string(session + 1) + " in this process");
    const int p = session % 2;
    const fs::path trace = dir.path() / ("here-" + std::to_string(session) + ".jsonl");
    PlayHere(Args(plays[p], dir.path() / ("here-data-" + std::to_string(session)), trace));
    EXPECT_EQ(FirstDifference(ReadFile(trace), fresh[p]), "");
  }
  engine::Log::SetStderrSink(true);
}

}  // namespace

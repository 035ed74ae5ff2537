// Ads end to end through the headless binary: the game's interstitials at
// game-over ends under both pacing rules with an impression each, a demand
// without fill, and rewarded videos asked for with --rewarded-at.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Cubeflow.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class AdsEndToEnd : public ::testing::Test {
 protected:

  // Runs a headless game with args and returns its trace.
  std::vector<Json> Run(const std::string& args) {
    const fs::path trace = dir / "run.jsonl";
    const std::string command = CubeflowCommand() + " --headless --data-dir " + (dir / "data").string() +
                                " --trace " + trace.string() + " " + args + " >" + (dir / "out.txt").string() +
                                " 2>" + (dir / "err.txt").string();
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(dir / "err.txt");
    std::vector<Json> events;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) events.push_back(Json::parse(line));
    return events;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Is(const Json& e, const char* ev, const char* format = nullptr, const char* what = nullptr) {
    return e["ev"] == ev && (!format || e["format"] == format) && (!what || e["what"] == what);
  }
  TempDir temp{"cubeflow-ads"};
  const fs::path dir = temp.path();
};

TEST_F(AdsEndToEnd, HalfAnHourOfMissesShowsInterstitialsOnlyWhereBothRulesPass) {
  const auto events = Run("--autoplay miss --game-seconds 1800 --seed 4");
  double gameStart = -1, lastShown = -1e9;
  std::vector<double> startScreens, offersShown, adsShown, impressions;
  bool loaded = false;
  int notShownTooSoon = 0;
  for (const auto& e : events) {
    const double t = e["t"];
    if (e["ev"] == "scene" && e["index"] == 1 && gameStart < 0) gameStart = t;
    if (Is(e, "start_screen")) startScreens.push_back(t);
    if (Is(e, "ad", "interstitial", "loaded")) loaded = true;
    if (Is(e, "ad", "interstitial", "shown")) {
      adsShown.push_back(t);
      loaded = false;
    }
    if (Is(e, "impression")) impressions.push_back(t);
    if (Is(e, "interstitial")) {
      // Offered at a game-over end, back on the start screen.
      ASSERT_FALSE(startScreens.empty());
      EXPECT_DOUBLE_EQ(startScreens.back(), t);
      const bool game60 = t - std::max(lastShown, gameStart) > 60.0;
      if (e["shown"]) {
        EXPECT_TRUE(game60) << "shown at " << t << ", the last at " << lastShown;
        EXPECT_TRUE(loaded) << t;
        offersShown.push_back(t);
        lastShown = t;
      } else {
        // Held back by a rule, or nothing was loaded.
        EXPECT_TRUE(!game60 || !loaded) << "not shown at " << t;
        notShownTooSoon += !game60;
      }
    }
  }
  ASSERT_GE(offersShown.size(), 10u);
  EXPECT_GT(notShownTooSoon, 0);
  // Every offer told "shown" put an ad on screen (the next frame), and no ad
  // showed otherwise.
  ASSERT_EQ(adsShown.size(), offersShown.size());
  for (size_t i = 0; i < adsShown.size(); ++i) {
    EXPECT_GT(adsShown[i], offersShown[i]);
    EXPECT_LT(adsShown[i], offersShown[i] + 0.1);
  }
  // An impression for every ad shown, shortly after it.
  ASSERT_EQ(impressions.size(), adsShown.size());
  for (size_t i = 0; i < adsShown.size(); ++i) EXPECT_LT(impressions[i] - adsShown[i], 1.0);
}

TEST_F(AdsEndToEnd, WithoutFillNothingShowsAndRequestsComeEvery30s) {
  const fs::path demand = dir / "demand.json";
  std::ofstream(demand) << R"({"units": {
      "4f117153f5c24fa6a3a92b818a5eb630": {"fill_rate": 0, "load_latency_seconds": [0.5, 1.0]},
      "8f000bd5e00246de9c789eed39ff6096": {"fill_rate": 0}}})";
  const auto events = Run("--autoplay miss --game-seconds 400 --seed 2 --ad-demand " + demand.string());
  std::vector<double> requests;
  int shown = 0, offers = 0, failed = 0;
  for (const auto& e : events) {
    if (Is(e, "ad", "interstitial", "request")) requests.push_back(e["t"]);
    if (Is(e, "ad", "interstitial", "failed")) failed += e["error"] == "NO_FILL";
    if (Is(e, "ad", nullptr, "shown")) ++shown;
    if (Is(e, "interstitial")) {
      ++offers;
      EXPECT_FALSE(e["shown"]);
    }
  }
  EXPECT_EQ(shown, 0);
  EXPECT_GT(offers, 5);
  ASSERT_GE(requests.size(), 12u);
  EXPECT_EQ(failed, static_cast<int>(requests.size()));
  for (size_t i = 1; i < requests.size(); ++i) {
    const double gap = requests[i] - requests[i - 1];
    EXPECT_GE(gap, 30.0);
    EXPECT_LE(gap, 31.1);  // the retry waits 30 s after the answer
  }
}

TEST_F(AdsEndToEnd, RewardedAtAsksForVideosAndTracesBothCallbacks) {
  const auto events = Run("--autoplay perfect --game-seconds 120 --seed 9 --rewarded-at 20,21,80");
  std::vector<std::string> sequence;
  for (const auto& e : events) {
    if (Is(e, "ad", "rewarded", "shown")) sequence.push_back("shown");
    if (Is(e, "rewarded")) sequence.push_back(e["what"]);
  }
  // The request at 21 s comes while the first video is on screen: refused.
  EXPECT_EQ(sequence, (std::vector<std::string>{"shown", "complete", "close", "shown", "complete", "close"}));
}

TEST_F(AdsEndToEnd, ABrokenDemandFileIsAnErrorLineAndTheGamePlaysOn) {
  const fs::path demand = dir / "broken.json";
  std::ofstream(demand) << R"({"units": {"u": {"fill_rate": "high"}}})";
  const auto events = Run("--autoplay miss --runs 2 --seed 1 --ad-demand " + demand.string());
  const std::string err = Read(dir / "err.txt");
  EXPECT_NE(err.find("Ad demand file " + demand.string() + ": units.u.fill_rate must be a number from 0 to 1"),
            std::string::npos)
      << err;
  int gameOvers = 0;
  for (const auto& e : events) {
    gameOvers += Is(e, "game_over");
    EXPECT_FALSE(Is(e, "ad", nullptr, "loaded"));
  }
  EXPECT_EQ(gameOvers, 2);
}

}  // namespace

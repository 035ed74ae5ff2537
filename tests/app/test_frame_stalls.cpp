// A window's frames on a real clock can stall: a laptop put to sleep, a
// debugger, a window dragged. The game must come back where it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Options.h"
#include "app/Session.h"
#include "engine/Clock.h"
#include "support/TempDir.h"

namespace {

// 60 fps, but the frame that ends at stallAt lasts stallSeconds.
class StallingClock final : public engine::FrameClock {
 public:
  StallingClock(double stallAt, double stallSeconds) : stallAt_(stallAt), stallSeconds_(stallSeconds) {}
  double NextFrameSeconds() override {
    const double step = !stalled_ && elapsed_ >= stallAt_ ? stallSeconds_ : 1.0 / 60.0;
    stalled_ = stalled_ || step == stallSeconds_;
    elapsed_ += step;
    return step;
  }

 private:
  double stallAt_, stallSeconds_;
  double elapsed_ = 0;
  bool stalled_ = false;
};

TEST(FrameStalls, APerfectPlayerLosesNothingToAStalledFrame) {
  const TempDir dir("cubeflow-stall");
  for (const double stall : {0.5, 30.0, 3600.0}) {
    SCOPED_TRACE(stall);
    const ParseResult parsed = ParseOptions({"--headless", "--autoplay", "perfect", "--game-seconds", "120", "--seed",
                                             "3", "--data-dir", (dir.path() / std::to_string(stall)).string()});
    ASSERT_TRUE(parsed.options) << parsed.error;
    AppProcess process(*parsed.options);
    Session session(*parsed.options, std::make_unique<StallingClock>(40.0, stall), nullptr, true);
    session.Start();
    while (!session.Finished()) {
      session.BeforeFrame();
      session.runtime().Step();
    }
    EXPECT_EQ(session.stats().misses, 0);
    EXPECT_GT(session.stats().matches, 20);
  }
}

}  // namespace

// The result type of input and I/O, and the log-and-return-neutral check.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "engine/Log.h"
#include "engine/Result.h"
#include "support/LogCapture.h"

namespace {

// None is the kind a successful result reports, as the case with n = 3 checks.
enum class Why { None, Missing, Broken };

engine::Result<std::unique_ptr<int>, Why> Open(int n) {
  // Three outcomes by sign: -2 gives Broken with "negative: -2", 0 gives Missing, and a positive
  // number gives an owned int.
  if (n < 0) return engine::Failure("negative: " + std::to_string(n), Why::Broken);
  if (n == 0) return engine::Failure("none", Why::Missing);
  return std::make_unique<int>(n);
}

TEST(Result, CarriesTheValueOrTheErrorAndItsKind) {
  struct Case {
    int n;
    bool ok;
    const char* error;
    Why kind;
  };
  for (const Case& c : {Case{3, true, "", Why::None}, Case{0, false, "none", Why::Missing},
                        Case{-2, false, "negative: -2", Why::Broken}}) {
    SCOPED_TRACE(c.n);
    auto opened = Open(c.n);
    EXPECT_EQ(static_cast<bool>(opened), c.ok);
    EXPECT_EQ(opened.Error(), c.error);
    EXPECT_EQ(opened.FailureKind(), c.kind);
    // A move-only value comes out whole.
    const std::optional<std::unique_ptr<int>> taken = std::move(opened).Take();
    // Stops here on a mismatch, because the lines below read the value.
    ASSERT_EQ(taken.has_value(), c.ok);
    if (taken) {
      EXPECT_EQ(**taken, c.n);
    }
  }
  // Without a kind the failure carries only its text, and ValueOr then gives the fallback.
  const engine::Result<std::string> text = engine::Failure("cannot read x");
  EXPECT_EQ(text.ValueOr("fallback"), "fallback");
  EXPECT_EQ(engine::Result<std::string>("kept").ValueOr("fallback"), "kept");

  const engine::Status done;
  EXPECT_TRUE(done);
  EXPECT_EQ(done.Error(), "");
  const engine::Status failed = engine::Failure("cannot write y");
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.Error(), "cannot write y");
}

// Counts how often a message is built, which shows whether the check builds it in vain.
int messagesBuilt = 0;
std::string Message(const std::string& text) {
  ++messagesBuilt;
  return text;
}

std::optional<int> Half(int n) {
  // The macro returns from Half itself: 5 logs "odd: 5" and gives nullopt, while 4 goes on to the
  // division.
  ENGINE_FAIL_IF(n % 2 != 0, Warning, Message("odd: " + std::to_string(n)), std::nullopt);
  return n / 2;
}

void Count(int n, int& counted) {
  // In a void function the neutral value is left out, and a failed check returns before counted
  // changes.
  ENGINE_FAIL_IF(n < 0, Error, Message("negative"));
  counted += n;
}

TEST(EngineFailIf, LogsOneLineAndReturnsTheNeutralValueOnlyWhenTheCheckHolds) {
  LogCapture log;
  // The counter is global, so it is cleared in case the test runs again in the same process.
  messagesBuilt = 0;
  EXPECT_EQ(Half(4), 2);
  EXPECT_EQ(Half(5), std::nullopt);
  int counted = 0;
  Count(2, counted);
  Count(-1, counted);
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"odd: 5", "negative"}));
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "odd: 5"));
  EXPECT_TRUE(log.Has(engine::LogType::Error, "negative"));
  // The message is made only for a failure.
  EXPECT_EQ(messagesBuilt, 2);
}

}  // namespace

// Persistent timers in the key-value store, the 64-bit date form they are
// stored in, and the game's formatting helpers.
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <locale>
#include <mutex>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/Clock.h"
#include "engine/KeyValueStore.h"
#include "engine/Log.h"
#include "engine/Services.h"
#include "game/GameHelper.h"
#include "game/MyTimer.h"

using namespace std::chrono_literals;
using TimePoint = engine::WallClock::TimePoint;

namespace {

// 2024-01-01 00:00:00 UTC.
const TimePoint kNewYear2024 = TimePoint(1704067200s);
// Ticks are 100 ns units counted from the start of year 1: 62135596800 s up to 1970 plus
// 1704067200 s, times 10^7.
constexpr std::int64_t kNewYear2024Ticks = 638396640000000000;

// The timers find their clock and store through globals, so the fixture installs its own for each
// test. The destructor body runs before the members are destroyed, so neither global is left
// pointing at a dead object.
class TimerTest : public ::testing::Test {
 protected:
  TimerTest() {
    engine::InstallWallClock(&clock);
    engine::InstallPrefs(&prefs);
  }
  ~TimerTest() override {
    engine::InstallWallClock(nullptr);
    engine::InstallPrefs(nullptr);
  }

  // Local time starts one hour ahead of UTC, so a value that mixes up the two is off by 3600 s and
  // shows.
  engine::ManualWallClock clock{kNewYear2024, 3600};
  engine::KeyValueStore prefs;
  // Captures from Info upwards, so tests can also require that a call logged nothing.
  LogCapture log{engine::LogType::Info};
};

TEST_F(TimerTest, StoredFormIsUtcTicksWithTheLocalMarker) {
  // The clock is at UTC+1, yet the stored text holds no trace of that hour: -2^63 +
  // 638396640000000000 = -8584975396854775808.
  MyTimer::HardStartCustomeTimer("showads");
  // 638396640000000000 with bit 63 set, as signed decimal text.
  EXPECT_EQ(prefs.GetString("showads"), "-8584975396854775808");

  // One millisecond is 10,000 ticks, so 123 ms adds 1,230,000. Bit 63 makes the value negative,
  // bit 62 stays clear, and the mask leaves the bare tick count.
  const std::int64_t value = MyTimer::ToDateForm(kNewYear2024 + 123ms);
  EXPECT_LT(value, 0);
  EXPECT_EQ(value & (std::int64_t{1} << 62), 0);
  EXPECT_EQ(value & MyTimer::TicksMask, kNewYear2024Ticks + 1'230'000);
}

// The offset is added when the value is read, not when it is written: the same number reads as
// 01:00 at UTC+1 and as 19:00 of the day before at UTC-5.
TEST_F(TimerTest, DateFormReadsBackAsLocalTimeOfTheMomentsOffset) {
  const std::int64_t value = MyTimer::ToDateForm(kNewYear2024);
  EXPECT_EQ(MyTimer::LocalTicksFromDateForm(value, clock), kNewYear2024Ticks + 3600 * MyTimer::TicksPerSecond);
  clock.SetOffset(-5 * 3600);
  EXPECT_EQ(MyTimer::LocalTicksFromDateForm(value, clock), kNewYear2024Ticks - 5 * 3600 * MyTimer::TicksPerSecond);

  // Without the marker the number is a plain tick count: no offset applies.
  EXPECT_EQ(MyTimer::LocalTicksFromDateForm(kNewYear2024Ticks, clock), kNewYear2024Ticks);
  // One tick past the maximum yields no value rather than a clamped one.
  EXPECT_EQ(MyTimer::LocalTicksFromDateForm(MyTimer::MaxTicks + 1, clock), std::nullopt);

  // A negative UTC count (an hour before year 1) is kept at the top of the range.
  clock.SetOffset(2 * 3600);
  // The count of minus one hour is written as the ceiling less one hour. Reading takes the ceiling
  // off again and adds the two-hour offset, which leaves one hour after the start of year 1.
  const std::int64_t hourBeforeYear1 = (MyTimer::TicksCeiling - 3600 * MyTimer::TicksPerSecond) | MyTimer::LocalMarker;
  EXPECT_EQ(MyTimer::LocalTicksFromDateForm(hourBeforeYear1, clock), 3600 * MyTimer::TicksPerSecond);
  // Beyond year 9999 in local time.
  EXPECT_EQ(MyTimer::LocalTicksFromDateForm(MyTimer::MaxTicks | MyTimer::LocalMarker, clock), std::nullopt);
}

TEST_F(TimerTest, ReadingsFollowTheClock) {
  // Seconds and days are totals cut towards zero, while the text shows only the part left after
  // whole days, without padding. For 49 h 59 min 59.999 s that gives 179999 seconds, 2 days and
  // 1:59:59; for -26 h it gives -1 day and -2:0:0.
  const struct {
    std::chrono::system_clock::duration elapsed;
    int seconds;
    int days;
    const char* text;
  } cases[] = {
      {61900ms, 61, 0, "0:1:1"},
      {25h, 90000, 1, "1:0:0"},
      {1h + 5min + 9s, 3909, 0, "1:5:9"},
      {49h + 59min + 59999ms, 179999, 2, "1:59:59"},
      // The device clock was set back.
      {-10s, -10, 0, "0:0:-10"},
      {-(24h + 2h), -93600, -1, "-2:0:0"},
      // Beyond the int range the seconds stop at its limits.
      {25000 * 24h, INT_MAX, 25000, "0:0:0"},
      {-25000 * 24h, INT_MIN, -25000, "0:0:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case goes back to the same moment and overwrites the start, so no elapsed time carries
    // over from the case before.
    clock.Set(kNewYear2024);
    MyTimer::HardStartCustomeTimer("t");
    clock.Advance(c.elapsed);
    EXPECT_EQ(MyTimer::GetCustomeTimeInSeconds("t"), c.seconds);
    EXPECT_EQ(MyTimer::GetCustomeTimeInDays("t"), c.days);
    EXPECT_EQ(MyTimer::GetCustomeTimeString("t"), c.text);
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(TimerTest, ValueWrittenUnderAnotherOffsetReadsTheElapsedTime) {
  // Written by a build in UTC+10 at 2024-01-01 00:00:00 UTC.
  prefs.SetString("showads", "-8584975396854775808");
  // At reading, both the stored start and the present moment are shifted by the same -3 h, so the
  // shift cancels out and 42 s remain.
  clock.SetOffset(10 * 3600);
  clock.Set(kNewYear2024 + 42s);
  // Read here after moving to UTC-3: the start is a UTC moment, so the
  // elapsed time is the same.
  clock.SetOffset(-3 * 3600);
  EXPECT_EQ(MyTimer::GetCustomeTimeInSeconds("showads"), 42);
}

// Local offset 0 before the switch moment, one hour after it.
class SummerTimeClock final : public engine::WallClock {
 public:
  TimePoint UtcNow() const override { return now; }
  // The answer depends on the moment asked about, not on the present, so a start before the switch
  // keeps offset 0 even when it is read afterwards.
  std::int64_t LocalOffsetSeconds(TimePoint at) const override { return at < switchAt ? 0 : 3600; }
  TimePoint now = kNewYear2024;
  TimePoint switchAt = kNewYear2024 + 30s;
};

TEST_F(TimerTest, EachMomentTakesTheOffsetInForceThen) {
  SummerTimeClock summer;
  // Takes the place of the fixture's clock for this test; the fixture's destructor uninstalls it.
  engine::InstallWallClock(&summer);
  MyTimer::HardStartCustomeTimer("t");
  // The switch lies at 30 s, so now has the one-hour offset and the start has none: 60 + 3600 =
  // 3660.
  summer.now = kNewYear2024 + 60s;
  // Local times are compared: the start at 00:00:00, now at 01:01:00.
  EXPECT_EQ(MyTimer::GetCustomeTimeInSeconds("t"), 3660);
  EXPECT_EQ(MyTimer::GetCustomeTimeString("t"), "1:1:0");
}

TEST_F(TimerTest, StartKeepsAnExistingStartAndHardStartReplacesIt) {
  MyTimer::StartCustomeTimer("showads");
  EXPECT_TRUE(MyTimer::HasCustomeTimer("showads"));
  EXPECT_TRUE(log.Lines().empty());
  clock.Advance(100s);
  // The second start only logs. The reading of 100 s below proves that the first start was kept,
  // as a replaced one would read 0.
  MyTimer::StartCustomeTimer("showads");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Timer with key showads already exist!"});
  EXPECT_EQ(MyTimer::GetCustomeTimeInSeconds("showads"), 100);

  MyTimer::HardStartCustomeTimer("showads");
  EXPECT_EQ(MyTimer::GetCustomeTimeInSeconds("showads"), 0);
  // Still the one line from the refused start: a forced start replaces the value without a
  // message.
  EXPECT_EQ(log.Lines().size(), 1u);
}

// Each reader falls back to 0 or an empty text and logs one line, so the three reads and the stop
// give four lines in call order.
TEST_F(TimerTest, MissingTimersReadAsZeroAndSaySo) {
  EXPECT_FALSE(MyTimer::HasCustomeTimer("gone"));
  EXPECT_EQ(MyTimer::GetCustomeTimeInSeconds("gone"), 0);
  EXPECT_EQ(MyTimer::GetCustomeTimeInDays("gone"), 0);
  EXPECT_EQ(MyTimer::GetCustomeTimeString("gone"), "");
  MyTimer::StopCustomeTimer("gone");
  // Reads have no blank before the name; stopping has one.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Timer with keygone not found!", "Timer with keygone not found!",
                                                   "Timer with keygone not found!", "Timer with key gone not found!"}));
}

TEST_F(TimerTest, StopRemovesTheTimer) {
  MyTimer::StartCustomeTimer("t");
  MyTimer::StopCustomeTimer("t");
  EXPECT_FALSE(MyTimer::HasCustomeTimer("t"));
  // The timer's name is itself the key in the store, so it shares one namespace with the other
  // preferences.
  EXPECT_FALSE(prefs.HasKey("t"));
  EXPECT_TRUE(log.Lines().empty());
  // A stopped timer starts afresh.
  clock.Advance(5s);
  MyTimer::StartCustomeTimer("t");
  clock.Advance(2s);
  EXPECT_EQ(MyTimer::GetCustomeTimeInSeconds("t"), 2);
}

TEST_F(TimerTest, UnreadableStartReadsAsMissingAndIsKept) {
  // A start must be a signed decimal number that fills the whole text: letters, a trailing
  // character, a leading blank or a plus sign spoil it, and so does a number too big for 64 bits.
  for (const char* text : {"", "abc", "12x", " -8584975396854775808", "+5", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    prefs.SetString("t", text);
    EXPECT_EQ(MyTimer::GetCustomeTimeInSeconds("t"), 0);
    EXPECT_EQ(MyTimer::GetCustomeTimeString("t"), "");
    EXPECT_EQ(prefs.GetString("t"), text);
  }
  // An integer entry under the timer's key counts as an unreadable start, not as a missing timer.
  prefs.SetInt("t", 7);
  EXPECT_EQ(MyTimer::GetCustomeTimeInDays("t"), 0);
  const auto lines = log.Lines();
  // Six texts with two reads each make 12 lines, and the read of the integer entry makes the 13th.
  ASSERT_EQ(lines.size(), 13u);
  for (const auto& line : lines) EXPECT_EQ(line, "Timer with key t holds no valid start!");
  // Starting again replaces it only when forced.
  MyTimer::StartCustomeTimer("t");
  EXPECT_EQ(MyTimer::GetCustomeTimeInDays("t"), 0);
  MyTimer::HardStartCustomeTimer("t");
  clock.Advance(3s);
  EXPECT_EQ(MyTimer::GetCustomeTimeInSeconds("t"), 3);
}

TEST(GameHelper, FormatPrice) {
  // The integer overload keeps two decimals whenever a letter is used.
  EXPECT_EQ(GameHelper::FormatPrice(std::uint64_t{1500}), "1.50K");
  // The letter is chosen before the value is shortened.
  EXPECT_EQ(GameHelper::FormatPrice(std::uint64_t{999999}), "1000.00K");
  EXPECT_EQ(GameHelper::FormatPrice(std::uint64_t{0}), "0");

  // At most two decimals are shown. The flag only pads: with a letter, true keeps both decimals
  // (1.00B) and false drops trailing zeros (1B). Rounding on 15 digits matters for 1.005, whose
  // binary value lies just below the half and would otherwise give 1.
  const struct {
    double value;
    bool willShowDouble;
    const char* text;
  } cases[] = {
      {1500, false, "1.5K"},
      {12.5, true, "12.5"},  // no letter: never padded
      {100, true, "100"},
      {2.5e6, false, "2.5M"},
      {1e9, true, "1.00B"},
      {1e9, false, "1B"},
      // The "T" threshold is the single-precision value nearest 10^12.
      {999999995903.0, true, "1000.00B"},
      {999999995904.0, true, "1.00T"},
      {999999999999.0, false, "1T"},
      {1e15, true, "1000.00T"},
      // Halves round away from zero, judged on 15 significant digits.
      {1125, true, "1.13K"},
      {0.125, false, "0.13"},
      {1.005, false, "1.01"},
      {2.675, true, "2.68"},
      {999.994, false, "999.99"},
      {999.995, false, "1000"},
      {0.004, false, "0"},
      {0.005, false, "0.01"},
      // Negative values never take a letter.
      {-1500, true, "-1500"},
      {-2.5, true, "-2.5"},
      {-0.001, false, "0"},
      {std::numeric_limits<double>::quiet_NaN(), true, "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(GameHelper::FormatPrice(c.value, c.willShowDouble), c.text);
  }
}

// Only the decimal point changes; the base class groups no digits, so no thousands separator
// appears.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(GameHelper, FormatPriceUsesTheLocaleDecimalPoint) {
  // The locale takes ownership of the new facet and deletes it with its last user.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const std::string withComma = GameHelper::FormatPrice(std::uint64_t{1500});
  const std::string plain = GameHelper::FormatPrice(12.25, false);
  // The global locale is put back before the checks, so a failure cannot leave it changed for
  // later tests. The last check shows that the locale is looked up at each call.
  std::locale::global(previous);
  EXPECT_EQ(withComma, "1,50K");
  EXPECT_EQ(plain, "12,25");
  EXPECT_EQ(GameHelper::FormatPrice(std::uint64_t{1500}), "1.50K");
}

TEST(GameHelper, GetTimeStringLikeTimer) {
  // Each part is padded to two digits but never cut, so 100 hours keep three. The sign stands
  // outside the padding: -5 gives -05.
  const struct {
    int h, m, s;
    const char* text;
  } cases[] = {
      {1, 2, 3, "01:02:03"}, {100, 0, 0, "100:00:00"}, {0, 0, 0, "00:00:00"},
      {23, 59, 59, "23:59:59"}, {-5, 0, 7, "-05:00:07"},
  };
  for (const auto& c : cases) EXPECT_EQ(GameHelper::GetTimeStringLikeTimer(c.h, c.m, c.s), c.text);
}

TEST(GameHelper, IsNewUserOncePerInstallation) {
  // The process id keeps runs at the same time apart; the directory is cleared first in case an
  // earlier run left one behind.
  const auto dir = std::filesystem::temp_directory_path() / ("cubeflow-newuser-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  {
    engine::KeyValueStore store(dir);
    // Without a store on disk the restart below would have nothing to read back, so the test stops
    // here.
    ASSERT_TRUE(store.IsPersistent());
    engine::InstallPrefs(&store);
    EXPECT_TRUE(GameHelper::IsNewUser());
    EXPECT_FALSE(GameHelper::IsNewUser());
    // The first call leaves this mark, and its presence turns the later answers to false.
    EXPECT_EQ(store.GetInt("IsNewUser"), 1);
    // Uninstalled before the store leaves its scope, so the global never points at a destroyed
    // store.
    engine::InstallPrefs(nullptr);
  }
  {
    // The application restarted.
    engine::KeyValueStore store(dir);
    engine::InstallPrefs(&store);
    EXPECT_FALSE(GameHelper::IsNewUser());
    engine::InstallPrefs(nullptr);
  }
  {
    // Another installation.
    engine::KeyValueStore fresh;
    // A store made without a directory starts empty, like a first launch.
    engine::InstallPrefs(&fresh);
    EXPECT_TRUE(GameHelper::IsNewUser());
    engine::InstallPrefs(nullptr);
  }
  std::filesystem::remove_all(dir);
}

TEST(GameHelper, PiOver2IsSinglePrecision) {
  EXPECT_EQ(GameHelper::PiOver2, static_cast<float>(std::numbers::pi / 2));
  // The float lies slightly above the true value, 1.5707963267..., so code that compares angles in
  // double sees a small difference.
  EXPECT_EQ(static_cast<double>(GameHelper::PiOver2), 1.5707963705062866);
}

}  // namespace

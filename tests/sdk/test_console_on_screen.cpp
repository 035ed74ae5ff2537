/*
 * Runs the on-screen console and the frame-time overlay without a window and checks what they keep
 * and what they draw. Messages written through engine::Log reach the console's list at the next
 * frame, so the tests log, run a frame and then read logs() for the kept entries or drawnRows()
 * for the visible rows. Filters, collapsing and closing the console change only the rows; Clear
 * and the count limit change the list itself. Two tests at the end of the console part check the
 * log entry type alone, with no frame at all.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "sdk/debug/ConsoleOnScreen.h"
#include "sdk/debug/FPSOnScreen.h"

using KestruneSDK::ConsoleOnScreen;
using KestruneSDK::FPSOnScreen;
using KestruneSDK::LogType;

namespace {

// A runtime with an ImGui context and no window: every frame runs the GUI pass
// inside an ImGui frame, as the window does.
class OnScreenGui : public ::testing::Test {
 protected:
  OnScreenGui() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Stops ImGui from saving window positions to a file, which could carry over from one run to
    // the next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // ImGui refuses to start a frame until the font atlas is built. A renderer would normally do
    // that, and there is none here.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
  }
  // Runs before runtime_ is destroyed, so components must not call ImGui while they are being torn
  // down.
  ~OnScreenGui() override { ImGui::DestroyContext(context_); }

  ConsoleOnScreen& AddConsole() { return runtime_.CreateObject("Console").AddComponent<ConsoleOnScreen>(); }

  // One frame: input, updates, then the GUI pass.
  void Frame() {
    // The step has to come first, so that queued keys and messages are handled before drawing. The
    // GUI pass may only run between NewFrame and Render.
    runtime_.Step();
    ImGui::NewFrame();
    runtime_.RunGuiPass();
    ImGui::Render();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }

  // Copies the texts, so the result stays valid when the next frame builds new rows.
  static std::vector<std::string> Texts(const ConsoleOnScreen& console) {
    std::vector<std::string> texts;
    for (const auto& row : console.drawnRows()) texts.push_back(row.text);
    return texts;
  }

  ImGuiContext* context_;
  engine::Runtime runtime_;
};

struct Written {
  engine::LogType type;
  std::string message;
  std::string stackTrace;
};

struct Entry {
  std::string message;
  int count;
};

struct CollapseCase {
  const char* name;
  std::vector<Written> written;
  std::vector<Entry> entries;
};

// Joins the fixture with the table of cases, so each case gets its own runtime and console.
class ConsoleCollapse : public OnScreenGui, public ::testing::WithParamInterface<CollapseCase> {};

TEST_P(ConsoleCollapse, RepeatsInARowBecomeOneEntry) {
  auto& console = AddConsole();
  // Everything is written before the first frame, so the repeats are folded while the console
  // takes in one batch.
  for (const auto& w : GetParam().written) engine::Log::Write(w.type, w.message, w.stackTrace);
  Frame();
  const auto& logs = console.logs();
  ASSERT_EQ(logs.size(), GetParam().entries.size());
  for (size_t i = 0; i < logs.size(); ++i) {
    EXPECT_EQ(logs[i].message, GetParam().entries[i].message) << i;
    EXPECT_EQ(logs[i].count, GetParam().entries[i].count) << i;
  }
}

const engine::LogType kWarn = engine::LogType::Warning;
const engine::LogType kInfo = engine::LogType::Info;

// An entry is compared only with the one just before it, and message, kind and stack trace must
// all match. Writing a, b, a, a therefore gives a once, b once and a twice; the later pair is not
// added to the first a.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleCollapse,
    ::testing::Values(
        CollapseCase{"Three", {{kWarn, "low fuel", ""}, {kWarn, "low fuel", ""}, {kWarn, "low fuel", ""}}, {{"low fuel", 3}}},
        CollapseCase{"OtherStackTrace", {{kWarn, "low fuel", "a()"}, {kWarn, "low fuel", "b()"}}, {{"low fuel", 1}, {"low fuel", 1}}},
        CollapseCase{"OtherKind", {{kWarn, "low fuel", ""}, {kInfo, "low fuel", ""}}, {{"low fuel", 1}, {"low fuel", 1}}},
        CollapseCase{"RepeatAfterAnother",
                     {{kWarn, "a", ""}, {kWarn, "b", ""}, {kWarn, "a", ""}, {kWarn, "a", ""}},
                     {{"a", 1}, {"b", 1}, {"a", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OnScreenGui, CollapsedViewShowsOneRowWithTheCountExpandedViewEveryRepeat) {
  auto& console = AddConsole();
  for (int i = 0; i < 3; ++i) engine::Log::Warning("low fuel");
  Frame();
  // Three rows drawn from a single kept entry with a count of 3. Once collapsed, the same entry is
  // one row and the count moves into its label.
  ASSERT_EQ(console.drawnRows().size(), 3u);
  for (const auto& row : console.drawnRows()) {
    EXPECT_EQ(row.text, "low fuel");
    EXPECT_EQ(row.type, LogType::Warning);
    EXPECT_TRUE(row.countLabel.empty());
  }
  console.SetCollapsed(true);
  Frame();
  ASSERT_EQ(console.drawnRows().size(), 1u);
  EXPECT_EQ(console.drawnRows()[0].text, "low fuel");
  EXPECT_EQ(console.drawnRows()[0].countLabel, "3");
}

// The limit counts entries, not messages. Entry 1001 pushes out "message 1"; five more of the same
// text only raise the last count from 1 to 6, so "message 2" stays at the front.
TEST_F(OnScreenGui, RestrictedListDropsTheOldestBeyondTheLimit) {
  auto& console = AddConsole();
  console.restrictLogCount = true;
  console.maxLogCount = 1000;
  for (int i = 1; i <= 1000; ++i) engine::Log::Info("message " + std::to_string(i));
  Frame();
  ASSERT_EQ(console.logs().size(), 1000u);
  EXPECT_EQ(console.logs().front().message, "message 1");
  engine::Log::Info("message 1001");
  Frame();
  ASSERT_EQ(console.logs().size(), 1000u);
  EXPECT_EQ(console.logs().front().message, "message 2");
  EXPECT_EQ(console.logs().back().message, "message 1001");
  // Repeats do not count against the limit.
  for (int i = 0; i < 5; ++i) engine::Log::Info("message 1001");
  Frame();
  EXPECT_EQ(console.logs().front().message, "message 2");
  EXPECT_EQ(console.logs().back().count, 6);
}

TEST_F(OnScreenGui, UnrestrictedListKeepsEverything) {
  auto& console = AddConsole();
  // One more than the limit set in the test above, with the restriction left at its default.
  for (int i = 1; i <= 1001; ++i) engine::Log::Info("message " + std::to_string(i));
  Frame();
  EXPECT_EQ(console.logs().size(), 1001u);
}

TEST_F(OnScreenGui, WorkerThreadMessagesAreListedAtTheNextFrame) {
  auto& console = AddConsole();
  std::thread worker([] {
    for (int i = 0; i < 100; ++i) engine::Log::Error("from worker " + std::to_string(i));
  });
  worker.join();
  // The worker has finished, yet the list is still empty: its messages wait until the main thread
  // runs a frame.
  EXPECT_TRUE(console.logs().empty());
  Frame();
  ASSERT_EQ(console.logs().size(), 100u);
  EXPECT_EQ(console.logs().back().message, "from worker 99");
  EXPECT_EQ(console.logs().back().type, LogType::Error);
}

TEST_F(OnScreenGui, ManyThreadsLoggingWhileTheMainThreadDrawsLoseNothing) {
  auto& console = AddConsole();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([t] {
      // The thread number and counter make every text different, so nothing is folded and 4 * 250
      // messages must give 1000 entries.
      for (int i = 0; i < 250; ++i) engine::Log::Info("t" + std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (int i = 0; i < 5; ++i) Frame();
  for (auto& w : workers) w.join();
  // The five frames above may end before the workers do. This one, after the join, takes in
  // whatever was still waiting.
  Frame();
  EXPECT_EQ(console.logs().size(), 1000u);
}

TEST_F(OnScreenGui, MessagesWhileDisabledAreNotCaptured) {
  auto& console = AddConsole();
  // A message logged while the console is disabled is dropped, not held back until it is enabled
  // again.
  console.SetEnabled(false);
  engine::Log::Info("unseen");
  console.SetEnabled(true);
  engine::Log::Info("seen");
  Frame();
  ASSERT_EQ(console.logs().size(), 1u);
  EXPECT_EQ(console.logs()[0].message, "seen");
}

TEST_F(OnScreenGui, FiltersHideEntriesWithoutRemovingThem) {
  auto& console = AddConsole();
  engine::Log::Warning("w1");
  engine::Log::Error("e1");
  engine::Log::Warning("w2");
  engine::Log::Info("i1");
  Frame();
  EXPECT_EQ(Texts(console), (std::vector<std::string>{"w1", "e1", "w2", "i1"}));
  // With every kind switched off no row is drawn, but the four entries remain. That is why both
  // warnings come back, in their old order, when their filter is switched on again.
  for (LogType type : KestruneSDK::kAllLogTypes) console.SetLogTypeFilter(type, false);
  Frame();
  EXPECT_TRUE(console.drawnRows().empty());
  EXPECT_EQ(console.logs().size(), 4u);
  console.SetLogTypeFilter(LogType::Warning, true);
  Frame();
  EXPECT_EQ(Texts(console), (std::vector<std::string>{"w1", "w2"}));
  console.Clear();
  Frame();
  EXPECT_TRUE(console.logs().empty());
}

TEST_F(OnScreenGui, ListFollowsNewMessagesOnlyWhileScrolledToTheBottom) {
  auto& console = AddConsole();
  auto log = [](int from, int to) {
    for (int i = from; i < to; ++i) engine::Log::Info("line " + std::to_string(i));
  };
  log(0, 200);
  // Several frames, because ImGui applies a new scroll position only in a later frame, once the
  // content size is known.
  Frames(3);
  ASSERT_FALSE(console.drawnRows().empty());
  EXPECT_EQ(console.drawnRows().back().text, "line 199");
  EXPECT_GT(console.scrollPosition().y, 0.0f);

  // The user scrolls up with the wheel over the list.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(640, 360);
  // A frame with the pointer over the list and no wheel yet, so that ImGui knows which window is
  // hovered when the wheel turns.
  Frame();
  io.MouseWheel = 10.0f;
  Frame();
  // Puts the wheel back to zero, so that the turn counts once.
  io.MouseWheel = 0.0f;
  Frame();
  const float scrolledTo = console.scrollPosition().y;
  // Still above zero, so the list has not hit its top and the position could move either way if it
  // wrongly followed the new lines.
  ASSERT_GT(scrolledTo, 0.0f);
  const std::string firstShown = console.drawnRows().front().text;
  log(200, 220);
  Frames(3);
  EXPECT_FLOAT_EQ(console.scrollPosition().y, scrolledTo);
  EXPECT_EQ(console.drawnRows().front().text, firstShown);
  EXPECT_NE(console.drawnRows().back().text, "line 219");

  // Back at the bottom it follows again.
  io.MouseWheel = -1000.0f;
  Frame();
  io.MouseWheel = 0.0f;
  Frames(2);
  log(220, 240);
  Frames(3);
  EXPECT_EQ(console.drawnRows().back().text, "line 239");
}

TEST_F(OnScreenGui, ToggleKeyShowsAndHidesAShakeOnlyOpens) {
  auto& console = AddConsole();
  console.acceleration = [] { return glm::vec3(0, -1, 0); };  // at rest: 1 g
  EXPECT_TRUE(console.isVisible());  // open on start
  runtime_.input().QueueKey("BackQuote");
  Frame();
  EXPECT_FALSE(console.isVisible());
  EXPECT_TRUE(console.drawnRows().empty());

  glm::vec3 a{0, -1, 0};
  // Holds a by reference, so each later assignment to it changes what the console reads in the
  // next frame.
  console.acceleration = [&a] { return a; };
  // The figures beside the readings are squared lengths: 1.44 + 1.44 + 0.04 = 2.92 stays closed,
  // and 2.25 + 1.44 + 0.04 = 3.73 opens. The limit lies between them.
  a = {1.2f, -1.2f, 0.2f};  // 2.92: not quite a shake
  Frame();
  EXPECT_FALSE(console.isVisible());
  a = {1.5f, -1.2f, 0.2f};  // 3.73
  Frame();
  EXPECT_TRUE(console.isVisible());
  Frame();
  EXPECT_TRUE(console.isVisible());  // still shaking: stays open
  runtime_.input().QueueKey("BackQuote");
  // Back at rest in the same frame as the key, so that a shake cannot open the console again.
  a = {0, -1, 0};
  Frame();
  EXPECT_FALSE(console.isVisible());
}

TEST_F(OnScreenGui, ClosedAtStartWhenNotOpenOnStart) {
  engine::Object& object = runtime_.CreateObject("Console");
  // Holds back the component's start until EndConstruction, so that it sees openOnStart as set
  // here and not its default.
  runtime_.BeginConstruction();
  auto& console = object.AddComponent<ConsoleOnScreen>();
  console.openOnStart = false;
  console.shakeToOpen = false;
  runtime_.EndConstruction();
  engine::Log::Info("hidden");
  Frame();
  EXPECT_FALSE(console.isVisible());
  // A closed console still collects messages; only the drawing is left out.
  EXPECT_EQ(console.logs().size(), 1u);
  EXPECT_TRUE(console.drawnRows().empty());
}

TEST(ConsoleLog, TruncatesLongMessagesOnCharacterBoundaries) {
  KestruneSDK::Log ascii{1, std::string(16382, 'a'), "", LogType::Log};
  EXPECT_EQ(ascii.GetTruncatedMessage(), ascii.message);
  // Now 16384 characters, two over the limit, so exactly the added "bc" is cut off.
  ascii.message += "bc";
  EXPECT_EQ(ascii.GetTruncatedMessage(), std::string(16382, 'a'));

  // Two-byte characters: the cut keeps 16382 whole characters.
  std::string accented;
  // 16383 characters are 32766 bytes. One character goes and 32764 bytes stay, so the limit counts
  // characters and never splits one.
  for (int i = 0; i < 16383; ++i) accented += "\xC3\xA9";
  KestruneSDK::Log wide{1, accented, "", LogType::Log};
  EXPECT_EQ(wide.GetTruncatedMessage(), accented.substr(0, 16382 * 2));
  EXPECT_EQ(KestruneSDK::Log{}.GetTruncatedMessage(), "");
}

// Folding repeats needs this: an entry that already stands at 7 must still match a new message
// with a count of 1. Each of the other three fields makes a difference on its own.
TEST(ConsoleLog, EqualityIgnoresTheCount) {
  const KestruneSDK::Log a{1, "m", "s", LogType::Warning};
  EXPECT_TRUE(a.Equals({7, "m", "s", LogType::Warning}));
  EXPECT_FALSE(a.Equals({1, "m", "t", LogType::Warning}));
  EXPECT_FALSE(a.Equals({1, "m", "s", LogType::Error}));
  EXPECT_FALSE(a.Equals({1, "n", "s", LogType::Warning}));
}

TEST_F(OnScreenGui, FrameTimeOverlayReadsTheSmoothedFrameTime) {
  auto& fps = runtime_.CreateObject("FPS").AddComponent<FPSOnScreen>();
  Frames(400);  // the average settles on the 1/60 s step
  EXPECT_EQ(fps.Text(), "16.7 ms (60 fps)");
  EXPECT_EQ(fps.lastFontSize(), 14);  // 2 * 720 / 100
  // A frame time of zero must give 0 fps, not the result of a division by zero.
  fps.deltaTime = 0.0f;
  EXPECT_EQ(fps.Text(), "0.0 ms (0 fps)");
}

}  // namespace

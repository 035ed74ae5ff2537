// The event queue's write-ahead log, written through a shared mapping of the
// -wal file: what a killed process pushed is all read back, through checkpoints
// and restarts of the log, a closed queue leaves its log emptied for the next
// start, a disk or file size limit that leaves no room fails the log's growth
// with the queue's error and rows kept in memory, and sent rows it cannot
// remove stay for a later start while the rest of the queue is sent.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/SqliteFile.h"
#include "platform/analytics/BatchUploader.h"
#include "platform/analytics/ClientLog.h"
#include "platform/analytics/EventQueue.h"
#include "support/LogCapture.h"
#include "support/OpenFiles.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::analytics::EventQueue;
using platform::analytics::QueueFile;

const QueueFile kFile{"queue.db", "QueueLogTest"};
// The log's first growth step; later steps are whole multiples of it.
constexpr std::uintmax_t kGrowth = 64 << 10;

// Rows of a few hundred bytes, as events are.
std::string Body(int i) { return "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(300, 'x') + "\"}"; }

std::vector<std::string> Bodies(int count) {
  std::vector<std::string> bodies;
  for (int i = 0; i < count; ++i) bodies.push_back(Body(i));
  return bodies;
}

std::vector<std::string> BodiesOf(const std::vector<EventQueue::Row>& rows) {
  std::vector<std::string> bodies;
  for (const EventQueue::Row& row : rows) bodies.push_back(row.body);
  return bodies;
}

class QueueLogTest : public ::testing::Test {
 protected:

  fs::path Log() const { return dir_ / (kFile.fileName + "-wal"); }

  // Runs body in a child, which answers one int through Killed: the answer
  // goes to the parent and the child waits, all it holds still open, to be
  // killed. Answers the int, or -1 when the child failed.
  int InChildThenKill(const std::function<void()>& body) {
    if (pipe(answer_) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      close(answer_[0]);
      alarm(60);  // never outlive a parent that failed
      body();
      _exit(3);
    }
    close(answer_[1]);
    int answer = -1;
    if (read(answer_[0], &answer, sizeof answer) != sizeof answer) answer = -1;
    close(answer_[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? answer : -1;
  }
  // In the child: answers and waits to be killed.
  [[noreturn]] void Killed(int answer) {
    if (write(answer_[1], &answer, sizeof answer) != sizeof answer) _exit(3);
    for (;;) pause();
  }

  TempDir temp_{"cubeflow-queue-log"};
  const fs::path dir_ = temp_.path();
  int answer_[2] = {-1, -1};
};

struct KilledCase {
  const char* name;
  int rows;
  // Checkpoints on a thread of their own while rows are pushed, as with an
  // uploader; otherwise inside the pushes that fill the log.
  bool backgroundCheckpoints;
};

class KilledWriterTest : public QueueLogTest, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(KilledWriterTest, NextOpenAndTheQueueToolReadEveryRowInOrder) {
  const KilledCase& c = GetParam();
  const int logBytes = InChildThenKill([&] {
    EventQueue queue(kFile, 100000);
    if (!queue.Open(dir_)) Killed(-2);
    std::atomic<bool> pushing{true};
    std::thread checkpoints;
    if (c.backgroundCheckpoints) {
      queue.UseBackgroundCheckpoints();
      checkpoints = std::thread([&] {
        while (pushing) queue.CheckpointIfDue();
      });
    }
    for (int i = 0; i < c.rows; ++i) queue.Push(Body(i));
    pushing = false;
    if (checkpoints.joinable()) checkpoints.join();
    if (queue.Size() != static_cast<std::size_t>(c.rows) || !queue.IsPersistent()) Killed(-3);
    std::error_code ec;
    Killed(static_cast<int>(fs::file_size(Log(), ec)));
  });
  ASSERT_GT(logBytes, 0);
  // The log was written through its mapping: grown in whole steps.
  EXPECT_EQ(static_cast<std::uintmax_t>(logBytes) % kGrowth, 0u) << logBytes;

  const auto listed = EventQueue::ReadStored(kFile, dir_);
  ASSERT_TRUE(listed) << listed.Error();
  EXPECT_EQ(*listed, Bodies(c.rows));

  LogCapture errors(engine::LogType::Error);
  EventQueue queue(kFile, 100000);
  ASSERT_TRUE(queue.Open(dir_));
  EXPECT_EQ(queue.Size(), static_cast<std::size_t>(c.rows));
  EXPECT_EQ(BodiesOf(queue.Front(c.rows + 1)), Bodies(c.rows));
  // And it goes on: new rows follow the recovered ones.
  queue.Push(Body(c.rows));
  EXPECT_EQ(BodiesOf(queue.Front(c.rows + 2)), Bodies(c.rows + 1));
  EXPECT_TRUE(errors.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Logs, KilledWriterTest,
    ::testing::Values(KilledCase{"GrownOverSeveralChunks", 3000, false},
                      KilledCase{"FoldedBackAndRestartedInsidePushes", 12000, false},
                      KilledCase{"FoldedBackAndRestartedBesidePushes", 12000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A queue that closes leaves its log in place for the next start, emptied:
// no later open replays what it held, so the log keeps its size from one
// start to the next and every row is there once.
TEST_F(QueueLogTest, AClosedQueueKeepsItsLogEmptiedAndNoRowIsReadTwice) {
  constexpr int kPerStart = 20;
  for (int start = 0; start < 5; ++start) {
    SCOPED_TRACE(start);
    {
      EventQueue queue(kFile, 100000);
      ASSERT_TRUE(queue.Open(dir_));
      EXPECT_EQ(queue.Size(), static_cast<std::size_t>(start * kPerStart));
      for (int i = 0; i < kPerStart; ++i) queue.Push(Body(start * kPerStart + i));
    }
    ASSERT_TRUE(fs::exists(Log()));
    EXPECT_EQ(fs::file_size(Log()), kGrowth);
    EXPECT_FALSE(engine::sqlite_file::LogMayHoldFrames(Log()));
    const auto listed = EventQueue::ReadStored(kFile, dir_);
    ASSERT_TRUE(listed) << listed.Error();
    EXPECT_EQ(*listed, Bodies((start + 1) * kPerStart));
  }
  // A process killed after it stored rows on the kept log loses none of them.
  const int pushed = InChildThenKill([&] {
    EventQueue queue(kFile, 100000);
    if (!queue.Open(dir_)) Killed(-2);
    for (int i = 0; i < kPerStart; ++i) queue.Push(Body(5 * kPerStart + i));
    Killed(static_cast<int>(queue.Size()));
  });
  EXPECT_EQ(pushed, 6 * kPerStart);
  EXPECT_TRUE(engine::sqlite_file::LogMayHoldFrames(Log()));
  EventQueue queue(kFile, 100000);
  ASSERT_TRUE(queue.Open(dir_));
  EXPECT_EQ(BodiesOf(queue.Front(1000)), Bodies(6 * kPerStart));
}

// Starts that keep the stores' connections (a simulated player's sessions):
// each queue takes up its file as the last start left it, queues of other
// files keep theirs, the log is folded back at each end as a close folds it
// (it grew by every start's rows), and when keeping ends every file closes
// with its log emptied, holding every row.
TEST_F(QueueLogTest, QueuesOfStartsThatKeepTheirConnectionsSeeEveryRowAndCloseAtTheEnd) {
  constexpr int kStarts = 4;
  constexpr int kPerStart = 30;
  const fs::path other = dir_ / "other";
  std::optional<engine::sqlite_file::KeptStoreConnections> kept(std::in_place);
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE(start);
    for (const fs::path& dir : {dir_, other}) {
      EventQueue queue(kFile, 100000);
      ASSERT_TRUE(queue.Open(dir));
      queue.UseBackgroundCheckpoints();
      EXPECT_EQ(BodiesOf(queue.Front(1000)), Bodies(start * kPerStart));
      for (int i = 0; i < kPerStart; ++i) queue.Push(Body(start * kPerStart + i));
    }
    EXPECT_TRUE(OpenInThisProcess(dir_ / kFile.fileName));
    EXPECT_TRUE(OpenInThisProcess(other / kFile.fileName));
    EXPECT_EQ(fs::file_size(Log()), kGrowth);
  }
  kept.reset();
  for (const fs::path& dir : {dir_, other}) {
    EXPECT_FALSE(OpenInThisProcess(dir / kFile.fileName));
    EXPECT_FALSE(engine::sqlite_file::LogMayHoldFrames(dir / (kFile.fileName + "-wal")));
    const auto listed = EventQueue::ReadStored(kFile, dir);
    ASSERT_TRUE(listed) << listed.Error();
    EXPECT_EQ(*listed, Bodies(kStarts * kPerStart));
  }
}

// A queue file another connection holds (a program from before the lock
// file) is passed over for a side file, which the next open adds to the queue.
TEST_F(QueueLogTest, AFileAnotherConnectionHoldsIsPassedOverForASideFile) {
  {
    EventQueue queue(kFile, 100);
    ASSERT_TRUE(queue.Open(dir_));
    queue.Push(Body(0));
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / kFile.fileName).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    LogCapture warnings(engine::LogType::Warning);
    EventQueue queue(kFile, 100);
    ASSERT_TRUE(queue.Open(dir_));
    queue.Push(Body(1));
    EXPECT_TRUE(fs::exists(dir_ / "queue-2.db"));
    ASSERT_EQ(warnings.Lines().size(), 1u);
    EXPECT_NE(warnings.Lines()[0].find("keeps its events in"), std::string::npos) << warnings.Lines()[0];
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EventQueue queue(kFile, 100);
  ASSERT_TRUE(queue.Open(dir_));
  EXPECT_EQ(BodiesOf(queue.Front(10)), Bodies(2));
  EXPECT_FALSE(fs::exists(dir_ / "queue-2.db"));
}

// Side files are found by their names in one reading of the folder, or by
// looking for each in a folder that holds much else: every number is added
// to the queue, and names beyond the numbers or without one are left as they
// are.
TEST_F(QueueLogTest, SideFilesAreFoundByNumberAmongTheFolder) {
  for (const int others : {0, 2000}) {
    SCOPED_TRACE(std::to_string(others) + " other files");
    const fs::path folder = dir_ / std::to_string(others);
    fs::create_directories(folder);
    {
      EventQueue queue(kFile, 100);
      ASSERT_TRUE(queue.Open(folder));
      queue.Push(Body(0));
    }
    fs::rename(folder / kFile.fileName, folder / "queue-8.db");
    for (const char* other : {"queue-2.db", "queue-3.db", "queue-4.db", "queue-5.db", "queue-6.db", "queue-7.db",
                              "queue-9.db", "queue-x.db", "queue-.db"}) {
      fs::copy_file(folder / "queue-8.db", folder / other);
    }
    for (int i = 0; i < others; ++i) std::ofstream(folder / ("other-" + std::to_string(i)));

    EventQueue queue(kFile, 100);
    ASSERT_TRUE(queue.Open(folder));
    EXPECT_EQ(BodiesOf(queue.Front(10)), std::vector<std::string>(7, Body(0)));
    for (int n = 2; n <= 8; ++n) EXPECT_FALSE(fs::exists(folder / ("queue-" + std::to_string(n) + ".db"))) << n;
    for (const char* other : {"queue-9.db", "queue-x.db", "queue-.db"}) {
      EXPECT_TRUE(fs::exists(folder / other)) << other;
    }
  }
}

// A log that grew past what is kept (1 MB) is cut back when the queue closes.
TEST_F(QueueLogTest, ALargeLogIsCutBackAtClose) {
  constexpr int kRows = 3000;
  {
    EventQueue queue(kFile, 100000);
    ASSERT_TRUE(queue.Open(dir_));
    for (int i = 0; i < kRows; ++i) queue.Push(Body(i));
    ASSERT_GT(fs::file_size(Log()), 1u << 20);
  }
  EXPECT_EQ(fs::file_size(Log()), 0u);
  EventQueue queue(kFile, 100000);
  ASSERT_TRUE(queue.Open(dir_));
  EXPECT_EQ(BodiesOf(queue.Front(kRows + 1)), Bodies(kRows));
}

struct LimitCase {
  const char* name;
  // The file size limit, set before or after the queue opens.
  rlim_t limit;
  bool beforeOpen;
};

class FileSizeLimitTest : public QueueLogTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileSizeLimitTest, FailedGrowthIsReportedOnceAndLaterRowsKeptInMemory) {
  const LimitCase& c = GetParam();
  constexpr int kPushed = 6000;
  // The child answers how many rows reached the disk.
  const int stored = InChildThenKill([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{c.limit, c.limit};
    if (c.beforeOpen && setrlimit(RLIMIT_FSIZE, &limit) != 0) Killed(-2);
    LogCapture errors(engine::LogType::Error);
    EventQueue queue(kFile, 100000);
    if (!queue.Open(dir_)) Killed(-3);
    if (!c.beforeOpen && setrlimit(RLIMIT_FSIZE, &limit) != 0) Killed(-2);
    for (int i = 0; i < kPushed; ++i) queue.Push(Body(i));
    if (queue.Size() != kPushed || queue.IsPersistent()) Killed(-4);
    const std::vector<std::string> lines = errors.Lines();
    if (lines.size() != 1 || lines[0].find("cannot store an event") == std::string::npos ||
        lines[0].find("full") == std::string::npos) {
      Killed(-5);
    }
    // Rows on disk, then the rest in memory, in the order pushed.
    const std::vector<EventQueue::Row> rows = queue.Front(kPushed);
    if (BodiesOf(rows) != Bodies(kPushed)) Killed(-6);
    int onDisk = 0;
    while (onDisk < kPushed && !rows[onDisk].id.inMemory) ++onDisk;
    Killed(onDisk);
  });
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, kPushed);
  // The log was filled up to the limit itself, not only to its last whole
  // chunk: what is left is less than a frame (a page and its header).
  constexpr std::uintmax_t kFrame = 1024 + 24;
  const std::uintmax_t logBytes = fs::file_size(Log());
  EXPECT_LE(logBytes, c.limit);
  EXPECT_LT(c.limit - logBytes, kFrame);

  LogCapture errors(engine::LogType::Error);
  EventQueue queue(kFile, 100000);
  ASSERT_TRUE(queue.Open(dir_));
  EXPECT_EQ(BodiesOf(queue.Front(kPushed)), Bodies(stored));
  EXPECT_TRUE(errors.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimitTest,
                         ::testing::Values(LimitCase{"InsideTheFirstChunk", 256 * 1024, true},
                                           LimitCase{"InALaterChunk", 1536 * 1024, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A log with no room left cannot take the removal of rows: a sent batch, and
// rows that can never be sent, stay in the file for a later start, but this
// one takes them up no more and goes on with the rest of the queue, the rows
// in memory among them, each sent once. The front stuck at the first batch,
// and the rows in memory were lost at exit.
TEST_F(QueueLogTest, RowsThatCannotBeRemovedStayForALaterStartAndTheRestIsSent) {
  const struct {
    const char* name;
    bool sendable;
  } cases[] = {{"a sent batch", true}, {"rows that can never be sent", false}};
  constexpr int kInMemory = 150;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
    // The child answers how many rows reached the disk, once every row was
    // sent (or dropped) once.
    const int onDisk = InChildThenKill([&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{256 * 1024, 256 * 1024};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Killed(-2);
      EventQueue queue(kFile, 100000);
      if (!queue.Open(dir_)) Killed(-3);
      int pushed = 0;
      for (; pushed < 2000 && queue.IsPersistent(); ++pushed) queue.Push(Body(pushed));
      if (queue.IsPersistent()) Killed(-4);
      const int stored = pushed - 1;  // the last went to memory
      for (int i = 0; i < kInMemory; ++i) queue.Push(Body(pushed++));
      std::mutex mutex;
      std::vector<int> sent;
      platform::analytics::UploadOptions options;
      options.post = [&](const engine::WebRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard lock(mutex);
        for (const auto& event : body["events"]) sent.push_back(event["n"].get<int>());
        engine::WebResponse answer;
        answer.status = 200;
        answer.result = engine::WebResult::Success;
        return answer;
      };
      options.backoffBase = std::chrono::seconds(5);
      options.flushInterval = std::chrono::minutes(10);
      const platform::analytics::ClientLog log("QueueLogTest");
      platform::analytics::BatchUploader uploader(queue, log, options, 7);
      const bool sendable = c.sendable;
      const auto envelope = [sendable] {
        return platform::analytics::BatchUploader::Envelope{
            "{\"events\":[", [sendable](const std::string& stored) { return sendable ? stored : std::string(); }};
      };
      if (!uploader.Start("http://127.0.0.1:9/batch", "endpoint", envelope)) Killed(-5);
      uploader.Flush();
      // The rows in memory go; those in the file stay, and none is taken up again.
      for (int i = 0; i < 500 && queue.Size() != static_cast<std::size_t>(stored); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (queue.Size() != static_cast<std::size_t>(stored) || !queue.Front(pushed).empty()) Killed(-6);
      std::vector<int> expected;
      if (sendable) {
        for (int i = 0; i < pushed; ++i) expected.push_back(i);
      }
      std::lock_guard lock(mutex);
      Killed(sent == expected ? stored : -7);
    });
    ASSERT_GT(onDisk, 0);
    // A later start has them all, to send again.
    EventQueue queue(kFile, 100000);
    ASSERT_TRUE(queue.Open(dir_));
    EXPECT_EQ(BodiesOf(queue.Front(static_cast<std::size_t>(onDisk) + kInMemory)), Bodies(onDisk));
  }
}

// A full queue on a disk with no room left keeps its bound: the rows on disk
// cannot be dropped, so the oldest in memory go instead (they would go at
// exit anyway), the newest staying, and the failing removal is not asked
// again at every event. The rows in memory grew without bound, each event
// slowed by another failed removal.
TEST_F(QueueLogTest, AFullQueueOnAFullDiskKeepsItsBoundInMemory) {
  constexpr std::size_t kCapacity = 100;
  constexpr int kMore = 3000;
  // The child answers how many rows reached the disk.
  const int onDisk = InChildThenKill([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) Killed(-2);
    LogCapture errors(engine::LogType::Error);
    EventQueue queue(kFile, kCapacity);
    if (!queue.Open(dir_)) Killed(-3);
    int pushed = 0;
    for (; pushed < 100000 && queue.IsPersistent(); ++pushed) queue.Push(Body(pushed));
    if (queue.IsPersistent()) Killed(-4);
    // The file's rows (its last writes may have taken rows its removals
    // could not drop) and the newest in memory.
    const std::size_t full = queue.Size();
    if (full > kCapacity + 10) Killed(-5);
    for (int i = 0; i < kMore; ++i) queue.Push(Body(pushed++));
    if (queue.Size() != full) Killed(-6);
    const std::vector<EventQueue::Row> rows = queue.Front(full + 1);
    if (rows.empty() || !rows.back().id.inMemory || rows.back().body != Body(pushed - 1)) Killed(-7);
    int stored = 0;
    while (stored < static_cast<int>(rows.size()) && !rows[stored].id.inMemory) ++stored;
    // One line for the failed writes, which the failed removals join.
    if (errors.Lines().size() != 1) Killed(-8);
    Killed(stored);
  });
  ASSERT_GT(onDisk, 0);
  // A later start, with room, drops the file's oldest rows to the bound.
  EventQueue queue(kFile, kCapacity);
  ASSERT_TRUE(queue.Open(dir_));
  EXPECT_EQ(queue.Size(), std::min(static_cast<std::size_t>(onDisk), kCapacity));
}

}  // namespace

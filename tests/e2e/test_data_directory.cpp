// The data directory as users treat it, through the real binary: tools that
// only read it on a read-only directory, a directory the game cannot write,
// and two processes on one directory at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ChildEnvironment.h"
#include "support/Cubeflow.h"
#include "support/ProductAnalyticsServers.h"
#include "support/ReadFile.h"
#include "support/SqliteScript.h"
#include "support/TempDir.h"
#include "support/TextLines.h"

namespace fs = std::filesystem;
using analytics_test::Json;

namespace {


// Every file of dir with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename().string()] = ReadFile(entry.path());
  return files;
}

class DataDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unprivileged runs below must reach and write their outputs.
    fs::permissions(root, fs::perms::all);
    data = root / "data";
    out = root / "out";
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    // Another user may not reach the checkout (a private home directory): the
    // unprivileged runs use a copy of the binary and its resources in root.
    const fs::path binary(CUBEFLOW_BINARY);
    fs::create_directories(root / "bin");
    fs::copy_file(binary, root / "bin" / binary.filename());
    fs::copy(binary.parent_path() / "resources", root / "bin" / "resources", fs::copy_options::recursive);
    unprivilegedPath = root / "bin" / binary.filename();
    unprivilegedBinary = ShellQuoted(unprivilegedPath.string());
    const auto reachable = [](const fs::path& path) {
      const auto read = fs::perms::group_read | fs::perms::others_read;
      const auto enter = fs::perms::group_exec | fs::perms::others_exec;
      fs::permissions(path, fs::is_directory(path) ? read | enter : read, fs::perm_options::add);
    };
    reachable(root / "bin");
    for (const auto& entry : fs::recursive_directory_iterator(root / "bin")) reachable(entry.path());
    fs::permissions(root / "bin" / binary.filename(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(data, fs::perms::owner_all, ec);
  }

  // Runs cubeflow ARGS to its end; stdout and stderr land in out/NAME.out and
  // out/NAME.err. Unprivileged drops root first, so that file permissions
  // hold as they do for a user.
  int Run(const std::string& name, const std::string& args, bool unprivileged = false) {
    const std::string command = (unprivileged ? unprivilegedBinary : CubeflowCommand()) + " " + args + " >" +
                                (out / (name + ".out")).string() + " 2>" + (out / (name + ".err")).string();
    const pid_t child = fork();
    if (child == 0) {
      if (unprivileged && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        _exit(126);
      }
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The binary as a user of its own (uid), allowed that many processes and
  // threads in all; stderr lands in out/alone.err. Answers its exit code, or
  // -1 when a signal ended it.
  int RunAlone(std::vector<std::string> args, uid_t uid = 65533, rlim_t processes = 1) {
    const fs::path err = out / "alone.err";
    args.insert(args.begin(), unprivilegedPath.string());
    const std::vector<char*> argv = ExecArray(args);
    // The leak check needs a thread of its own, which the limit forbids; the
    // user's scratch goes where it may write.
    std::vector<std::string> environment = ChildEnvironment({{"TMPDIR", out.string()}});
    const std::vector<char*> envp = ExecArray(environment);
    const pid_t child = fork();
    if (child == 0) {
      const rlimit limit{processes, processes};
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nullFd = open("/dev/null", O_WRONLY);
      if (errFd < 0 || nullFd < 0 || dup2(errFd, 2) < 0 || dup2(nullFd, 1) < 0 || setgroups(0, nullptr) != 0 ||
          setgid(uid) != 0 || setuid(uid) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) {
        _exit(126);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  std::string Out(const std::string& name) { return ReadFile(out / (name + ".out")); }
  std::string Err(const std::string& name) { return ReadFile(out / (name + ".err")); }

  std::string DataFlag() const { return " --data-dir " + data.string(); }

  TempDir temp{"cubeflow-datadir"};
  const fs::path root = temp.path();
  fs::path data;
  fs::path out;
  fs::path unprivilegedPath;
  std::string unprivilegedBinary;
};

TEST_F(DataDirectory, ToolsThatReadChangeNothingAndWorkOnAReadOnlyDirectory) {
  ASSERT_EQ(Run("play", "--headless --autoplay miss --game-seconds 100 --seed 1" + DataFlag()), 0) << Err("play");
  const auto before = Snapshot(data);
  ASSERT_TRUE(before.count("prefs.db") && before.count("analytics.db") && before.count("maker-analytics.db"));

  const std::vector<std::string> readers = {"prefs" + DataFlag(), "analytics-queue" + DataFlag(),
                                            "analytics-queue --queue maker" + DataFlag()};
  std::vector<std::string> printed;
  for (const std::string& reader : readers) {
    SCOPED_TRACE(reader);
    ASSERT_EQ(Run("read", reader), 0) << Err("read");
    printed.push_back(Out("read"));
    // No -wal or -shm left behind, not a byte changed.
    EXPECT_EQ(Snapshot(data), before);
  }
  EXPECT_NE(printed[0].find("\"userAge\""), std::string::npos) << printed[0];
  // The product events of a run without consent are held, never listed; the maker's are.
  EXPECT_NE(printed[2].find("\"name\":\"init\""), std::string::npos) << printed[2];

  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(readers[i]);
    EXPECT_EQ(Run("read-only", readers[i], true), 0) << Err("read-only");
    EXPECT_EQ(Out("read-only"), printed[i]);
  }
  EXPECT_EQ(Snapshot(data), before);
}

// Without --data-dir the store follows the environment; a relative
// $XDG_DATA_HOME is ignored, as the base-directory rules ask.
TEST_F(DataDirectory, WithoutTheFlagTheEnvironmentChoosesTheDirectory) {
  struct Case {
    const char* environment;  // what env -i is given, in root/work
    const char* directory;    // where the stores land, under root
  };
  const Case cases[] = {
      {"HOME=@/home XDG_DATA_HOME=@/xdg", "xdg/cubeflow"},
      {"HOME=@/home XDG_DATA_HOME=", "home/.local/share/cubeflow"},
      {"HOME=@/home XDG_DATA_HOME=xdg", "home/.local/share/cubeflow"},
      {"HOME=@/home", "home/.local/share/cubeflow"},
      {"", "work/cubeflow-data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    std::error_code ec;
    for (const char* folder : {"work", "home", "xdg"}) fs::remove_all(root / folder, ec);
    fs::create_directories(root / "work");
    std::string environment = c.environment;
    for (std::size_t at = environment.find('@'); at != std::string::npos; at = environment.find('@')) {
      environment.replace(at, 1, root.string());
    }
    const ShellRun run = RunShell("cd " + ShellQuoted((root / "work").string()) + " && env -i " + environment + " " +
                                  CubeflowCommand() + " --headless --autoplay idle --game-seconds 1 2>&1");
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_TRUE(fs::exists(root / c.directory / "prefs.db")) << run.out;
    EXPECT_FALSE(fs::exists(root / "work" / "xdg")) << "a relative XDG_DATA_HOME was used";
  }
}

TEST_F(DataDirectory, UnwritableDirectoryIsNamedWithWhatToDo) {
  ASSERT_EQ(Run("play", "--headless --autoplay miss --game-seconds 10 --seed 1" + DataFlag()), 0) << Err("play");
  // Neither the directory nor its files may be written (as on a read-only
  // mount); writable files in it, their logs kept beside them, would serve.
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  for (const auto& entry : fs::directory_iterator(data)) fs::permissions(entry.path(), readOnly);
  fs::permissions(data, readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(Run("read-only", "--headless --autoplay miss --game-seconds 10 --seed 1" + DataFlag(), true), 0)
      << Err("read-only");
  const std::string err = Err("read-only");
  for (const char* file : {"prefs.db", "analytics.db", "maker-analytics.db"}) {
    bool named = false;
    for (const std::string& line : Lines(err)) {
      named = named || (line.find("cannot open") != std::string::npos && line.find(file) != std::string::npos &&
                        line.find("the data directory " + data.string() + " is not writable") != std::string::npos &&
                        line.find("make it writable or use another data directory") != std::string::npos);
    }
    EXPECT_TRUE(named) << file << " in\n" << err;
  }
}

// A file system that turned read-only after an error (ext4's
// errors=remount-ro) still lets access() say that its files can be written,
// and SQLite reads the stores it cannot open for writing. Each store says so
// and why, and none is called corrupt: prefs.db was "corrupt (its header
// allows reading only)", and the queues failed with "disk I/O error". Needs
// root and a loop device.
TEST_F(DataDirectory, AFileSystemTurnedReadOnlyAfterAnErrorIsNamedAsSuch) {
  if (geteuid() != 0 || RunShell("command -v mkfs.ext4 && command -v losetup").code != 0) {
    GTEST_SKIP() << "needs root, mkfs.ext4 and losetup";
  }
  const fs::path image = root / "disk.img";
  const fs::path mount = root / "mnt";
  ASSERT_EQ(RunShell("truncate -s 16M " + ShellQuoted(image.string()) + " && mkfs.ext4 -q -F " +
                     ShellQuoted(image.string()) + " 2>&1")
                .code,
            0);
  const ShellRun attached = RunShell("losetup -f --show " + ShellQuoted(image.string()) + " 2>/dev/null");
  if (attached.code != 0) GTEST_SKIP() << "no loop device";
  const std::string device = attached.out.substr(0, attached.out.find('\n'));
  struct Detach {
    std::string device;
    fs::path mount;
    ~Detach() { RunShell("umount " + ShellQuoted(mount.string()) + " 2>/dev/null; losetup -d " + device); }
  } detach{device, mount};
  fs::create_directories(mount);
  ASSERT_EQ(RunShell("mount -o errors=remount-ro " + device + " " + ShellQuoted(mount.string())).code, 0);
  const fs::path trigger = fs::path("/sys/fs/ext4") / fs::path(device).filename() / "trigger_fs_error";
  if (!fs::exists(trigger)) GTEST_SKIP() << "this kernel cannot make ext4 fail on request";
  data = mount / "data";
  ASSERT_EQ(Run("play", "--headless --autoplay miss --game-seconds 10 --seed 1" + DataFlag()), 0) << Err("play");
  ASSERT_EQ(RunShell("echo 1 > " + trigger.string()).code, 0);
  ASSERT_NE(RunShell("touch " + ShellQuoted((data / "probe").string()) + " 2>/dev/null").code, 0);
  const auto before = Snapshot(data);

  ASSERT_EQ(Run("read-only", "--headless --autoplay miss --game-seconds 10 --seed 1" + DataFlag()), 0)
      << Err("read-only");
  const std::string err = Err("read-only");
  for (const char* file : {"prefs.db", "analytics.db", "maker-analytics.db"}) {
    bool named = false;
    for (const std::string& line : Lines(err)) {
      named = named || (line.find("cannot open") != std::string::npos &&
                        line.find((data / file).string() + ": the file cannot be opened for writing: Read-only "
                                                           "file system") != std::string::npos);
    }
    EXPECT_TRUE(named) << file << " in\n" << err;
  }
  EXPECT_EQ(err.find("corrupt"), std::string::npos) << err;
  EXPECT_EQ(Snapshot(data), before);
}

// A run that the system gives no thread (a container's limit of processes):
// it plays on and ends cleanly, its events kept for the next; the servers
// say why they cannot serve. The exception of std::thread ended each process.
TEST_F(DataDirectory, ARunGivenNoThreadKeepsItsEvents) {
  fs::create_directories(data);
  fs::permissions(data, fs::perms::all);
  const fs::path err = out / "alone.err";
  EXPECT_EQ(RunAlone({"--headless", "--autoplay", "perfect", "--game-seconds", "20", "--data-dir", data.string(),
                      "--analytics-endpoint", "http://127.0.0.1:1/batch", "--maker-analytics-endpoint",
                      "http://127.0.0.1:1/batch", "--consent", R"({"showPersonalized":"1","isEuUser":"0"})"}),
            0)
      << ReadFile(err);
  for (const char* client : {"ProductAnalytics", "MakerAnalytics"}) {
    EXPECT_NE(ReadFile(err).find(std::string(client) + ": cannot upload: the system would not start a thread"),
              std::string::npos)
        << ReadFile(err);
  }
  for (const char* queue : {"product", "maker"}) {
    ASSERT_EQ(Run("list", std::string("analytics-queue --queue ") + queue + DataFlag()), 0) << Err("list");
    EXPECT_FALSE(Out("list").empty()) << queue;
  }

  // The collector's binary and pages beside the copy, reachable as well.
  const fs::path built = fs::path(CUBEFLOW_BINARY).parent_path();
  fs::copy_file(built / "cubeflow-collector", root / "bin" / "cubeflow-collector");
  fs::copy(built / "dashboard", root / "bin" / "dashboard", fs::copy_options::recursive);
  const auto reachable = fs::perms::others_read | fs::perms::others_exec;
  for (const fs::path& path : {root / "bin" / "cubeflow-collector", root / "bin" / "dashboard"}) {
    fs::permissions(path, reachable, fs::perm_options::add);
  }
  for (const auto& entry : fs::directory_iterator(root / "bin" / "dashboard")) {
    fs::permissions(entry.path(), fs::perms::others_read, fs::perm_options::add);
  }
  fs::create_directories(root / "served");
  fs::permissions(root / "served", fs::perms::all);
  for (const char* server : {"config", "analytics"}) {
    EXPECT_EQ(RunAlone({server, "serve", "--dir", (root / "served").string(), "--port", "0"}), 1) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("the system would not start a thread"), std::string::npos) << ReadFile(err);
  }
}

// A simulation that the system lets start fewer worker processes than
// --jobs (a login node's limit of processes) plays on those it started, and
// its report is the one of a single job; with none at all it says why.
TEST_F(DataDirectory, ASimulationGivenFewerProcessesPlaysOnTheWorkersItHas) {
  const std::string report = (out / "fewer.json").string();
  const std::vector<std::string> run = {"simulate", "--players", "6", "--days", "1", "--seed", "4", "--jobs", "4"};
  std::vector<std::string> args = run;
  args.insert(args.end(), {"--out", report});
  // The command and at most two others, workers or their threads.
  EXPECT_EQ(RunAlone(args, 65532, 3), 0) << Err("alone");
  EXPECT_NE(Err("alone").find("cubeflow simulate: warning: cannot start a worker process: "), std::string::npos)
      << Err("alone");
  EXPECT_NE(Err("alone").find(" of 4 play the run"), std::string::npos) << Err("alone");
  const std::string whole = (out / "whole.json").string();
  ASSERT_EQ(Run("whole", "simulate --players 6 --days 1 --seed 4 --jobs 1 --out " + whole), 0) << Err("whole");
  EXPECT_EQ(ReadFile(report), ReadFile(whole));

  EXPECT_EQ(RunAlone(args, 65532, 1), 1) << Err("alone");
  EXPECT_NE(Err("alone").find("cubeflow simulate: cannot start a worker process: "), std::string::npos)
      << Err("alone");
}

// A data directory behind a link to nothing (a drive not mounted) is named
// as such by each store, not as "File exists"; the game plays on.
TEST_F(DataDirectory, ALinkToNothingOnTheWayIsNamed) {
  fs::create_symlink(root / "unmounted", root / "linked");
  data = root / "linked" / "cubeflow";
  ASSERT_EQ(Run("play", "--headless --autoplay miss --game-seconds 10 --seed 1" + DataFlag()), 0) << Err("play");
  const std::string why = "cannot create data directory " + data.string() + ": " + (root / "linked").string() +
                          " is a symbolic link to " + (root / "unmounted").string() + ", which does not exist";
  for (const char* store : {"ProductAnalytics", "MakerAnalytics", "KeyValueStore"}) {
    EXPECT_NE(Err("play").find(std::string(store) + ": " + why), std::string::npos) << store << " in\n" << Err("play");
  }
  EXPECT_FALSE(fs::exists(root / "unmounted"));
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(DataDirectory, SecondProcessOnTheDirectoryLosesNoEvent) {
  // The first run holds the queues; it is stopped while it plays.
  const std::string first = CubeflowCommand() + " --headless --autoplay miss --game-seconds 100000 --seed 1" +
                            DataFlag() + " >/dev/null 2>" + (out / "first.err").string();
  const pid_t runner = fork();
  if (runner == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + first).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(runner, 0);
  // Stopped once it has opened both queues, not while it chooses a file.
  auto opened = [&](const char* queue) {
    if (!fs::exists(data / (std::string(queue) + "-wal"))) return false;
    const int fd = ::open((data / (std::string(queue) + ".lock")).c_str(), O_RDWR | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  };
  // And once the maker's SDK has started, which is an event of that run.
  ASSERT_TRUE(analytics_test::WaitUntil([&] {
    return opened("analytics.db") && opened("maker-analytics.db") &&
           ReadFile(out / "first.err").find("KQ SDK Init res") != std::string::npos;
  }));
  ASSERT_EQ(kill(runner, SIGSTOP), 0);

  // A second and a third process started together each take a side file; the
  // one that starts after the other has ended may take the same one again.
  std::thread third([&] {
    EXPECT_EQ(Run("third", "--headless --autoplay miss --game-seconds 30 --seed 4" + DataFlag()), 0)
        << Err("third");
  });
  ASSERT_EQ(Run("second", "--headless --autoplay miss --game-seconds 30 --seed 2" + DataFlag()), 0)
      << Err("second");
  third.join();
  std::set<std::string> sideFiles;
  for (const char* run : {"second", "third"}) {
    for (const std::string& line : Lines(Err(run))) {
      const std::size_t at = line.find("keeps its events in ");
      if (line.find("MakerAnalytics") != std::string::npos && at != std::string::npos) {
        sideFiles.insert(line.substr(at, line.find(',', at) - at));
      }
    }
    EXPECT_EQ(Err(run).find("cannot lock"), std::string::npos) << Err(run);
  }
  EXPECT_FALSE(sideFiles.empty()) << Err("second") << Err("third");
  // A tool says why it cannot read the queue now.
  EXPECT_EQ(Run("busy", "analytics-queue --queue maker" + DataFlag()), 1);
  EXPECT_NE(Err("busy").find("in use by a running cubeflow"), std::string::npos) << Err("busy");
  EXPECT_EQ(Run("busy-upload", "analytics-queue --upload --queue maker --endpoint http://127.0.0.1:1/batch" + DataFlag()), 1);
  EXPECT_NE(Err("busy-upload").find("in use by a running cubeflow, which uploads it"), std::string::npos)
      << Err("busy-upload");

  kill(runner, SIGCONT);
  kill(runner, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  ASSERT_TRUE(WIFEXITED(status)) << ReadFile(out / "first.err");

  // Both runs' events are queued: each run starts the maker's SDK once.
  ASSERT_EQ(Run("both", "analytics-queue --queue maker" + DataFlag()), 0) << Err("both");
  EXPECT_EQ(Count(Out("both"), "\"name\":\"init\""), 3u) << Out("both");
  // The next start takes the side file's events into the queue.
  ASSERT_EQ(Run("next", "--headless --autoplay miss --game-seconds 1 --seed 3" + DataFlag()), 0) << Err("next");
  for (const char* side : {"maker-analytics-2.db", "maker-analytics-3.db"}) EXPECT_FALSE(fs::exists(data / side));
  ASSERT_EQ(Run("all", "analytics-queue --queue maker" + DataFlag()), 0) << Err("all");
  EXPECT_EQ(Count(Out("all"), "\"name\":\"init\""), 4u) << Out("all");
  const auto both = Lines(Out("both"));
  const auto all = Lines(Out("all"));
  ASSERT_GE(all.size(), both.size());
  EXPECT_EQ(std::set<std::string>(both.begin(), both.end()).size(), both.size());
  for (const std::string& line : both) EXPECT_NE(std::find(all.begin(), all.end(), line), all.end()) << line;
}

TEST_F(DataDirectory, AQueueThatIsALinkToNothingCannotBeRead) {
  fs::create_directories(data);
  fs::create_symlink(root / "nowhere.db", data / "analytics.db");
  EXPECT_EQ(Run("list", "analytics-queue" + DataFlag()), 1);
  EXPECT_NE(Err("list").find("symbolic link to a file that does not exist"), std::string::npos) << Err("list");
}

// Text in the preferences that is not UTF-8 (another program's write, a
// damaged disk) is listed with U+FFFD for each bad byte, not a crash.
TEST_F(DataDirectory, PreferencesThatAreNotUtf8AreListed) {
  ASSERT_EQ(Run("play", "--headless --autoplay perfect --game-seconds 1" + DataFlag()), 0) << Err("play");
  ASSERT_EQ(RunSql(data / "prefs.db", "INSERT INTO prefs VALUES (CAST(x'6bff' AS TEXT), CAST(x'76fe' AS TEXT))"), "");
  ASSERT_EQ(Run("list", "prefs" + DataFlag()), 0) << Err("list");
  EXPECT_NE(Out("list").find("{\"key\":\"k\xEF\xBF\xBD\",\"type\":\"string\",\"value\":\"v\xEF\xBF\xBD\"}"),
            std::string::npos)
      << Out("list");
}

}  // namespace

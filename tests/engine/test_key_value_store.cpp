#include "engine/KeyValueStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/Log.h"
#include "engine/SqliteFile.h"
#include "support/LogCapture.h"
#include "support/OpenFiles.h"
#include "support/ReadFile.h"
#include "support/SqliteScript.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using engine::KeyValueStore;

namespace {

// Collects the error lines written while it lives.
class ErrorLog : public LogCapture {
 public:
  ErrorLog() : LogCapture(engine::LogType::Error) {}
};

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The same size and seed give the same bytes, so a test can build the expected content again
// instead of keeping a copy.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
  return bytes;
}

class KeyValueStoreTest : public ::testing::Test {
 protected:

  // The order of these fields matters: root_ is initialised from temp_, and dir_ from root_. The
  // fixture does not create dir_, so a test that writes files there itself must create it first.
  TempDir temp_{"cubeflow-kv"};
  const fs::path root_ = temp_.path();
  const fs::path dir_ = root_ / "data";
};

// Memory-only and on-disk stores answer the same way.
class KeyValueStoreModes : public KeyValueStoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<KeyValueStore> Make() {
    return GetParam() ? std::make_unique<KeyValueStore>(dir_) : std::make_unique<KeyValueStore>();
  }
};

TEST_P(KeyValueStoreModes, ValuesRoundTripAndOtherTypesReadAsDefault) {
  ErrorLog errors;
  auto store = Make();
  EXPECT_EQ(store->IsPersistent(), GetParam());

  EXPECT_FALSE(store->HasKey("userAge"));
  EXPECT_EQ(store->GetInt("userAge"), 0);
  EXPECT_EQ(store->GetInt("userAge", -1), -1);
  EXPECT_EQ(store->GetString("showads", "none"), "none");

  store->SetInt("userAge", 17);
  // This number is too large for an int, so it must stay text and come back digit for digit.
  store->SetString("showads", "5248000000000000000");
  EXPECT_TRUE(store->HasKey("userAge"));
  EXPECT_EQ(store->GetInt("userAge", -1), 17);
  EXPECT_EQ(store->GetString("showads"), "5248000000000000000");
  // A value of the other type is not converted.
  EXPECT_EQ(store->GetString("userAge", "def"), "def");
  EXPECT_EQ(store->GetInt("showads", 5), 5);

  // Setting with the other type replaces the value and its type.
  store->SetString("userAge", "seventeen");
  EXPECT_EQ(store->GetInt("userAge", -1), -1);
  EXPECT_EQ(store->GetString("userAge"), "seventeen");

  store->DeleteKey("userAge");
  EXPECT_FALSE(store->HasKey("userAge"));
  EXPECT_EQ(store->GetString("userAge", "gone"), "gone");
  // Deleting a key that was never set is allowed: it logs no error and leaves the other keys
  // alone.
  store->DeleteKey("never-set");
  EXPECT_TRUE(store->HasKey("showads"));
  EXPECT_TRUE(errors.Lines().empty());
}

INSTANTIATE_TEST_SUITE_P(KeyValueStore, KeyValueStoreModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnDisk" : "MemoryOnly"; });

TEST_F(KeyValueStoreTest, ReopenedStoreHasTheLastValues) {
  // The key would end a quoted SQL string and drop the table if it were pasted into a statement,
  // so it reads back only when it is handled as plain data.
  const std::string hostileKey = "x'); DROP TABLE prefs; --";
  // The length is given because the text has a zero byte inside, where a plain C string would end
  // after the first letter.
  const std::string binary("a\0b\xff\n", 5);
  ErrorLog errors;
  {
    // The inner scope closes this store before the next one opens, so the values below come from
    // the file and not from this store's memory.
    KeyValueStore store(dir_);  // the directory does not exist yet
    ASSERT_TRUE(store.IsPersistent());
    store.SetInt("min", INT_MIN);
    store.SetInt("max", INT_MAX);
    store.SetInt("changed", 1);
    store.SetInt("changed", 2);
    store.SetInt("retyped", 3);
    store.SetString("retyped", "now text");
    store.SetString("empty", "");
    store.SetString("binary", binary);
    store.SetString("unicode", "MORE SPEED! \xc3\xa9\xe2\x9c\x93");
    store.SetInt(hostileKey, 9);
    store.SetString("", "empty key");
    store.SetInt("deleted", 4);
    store.DeleteKey("deleted");
  }
  EXPECT_TRUE(fs::exists(dir_ / "prefs.db"));

  KeyValueStore store(dir_);
  ASSERT_TRUE(store.IsPersistent());
  EXPECT_EQ(store.GetInt("min"), INT_MIN);
  EXPECT_EQ(store.GetInt("max"), INT_MAX);
  EXPECT_EQ(store.GetInt("changed"), 2);
  EXPECT_EQ(store.GetInt("retyped", -1), -1);
  EXPECT_EQ(store.GetString("retyped"), "now text");
  EXPECT_TRUE(store.HasKey("empty"));
  // A stored empty string is a value: the default must not take its place.
  EXPECT_EQ(store.GetString("empty", "def"), "");
  EXPECT_EQ(store.GetString("binary"), binary);
  EXPECT_EQ(store.GetString("unicode"), "MORE SPEED! \xc3\xa9\xe2\x9c\x93");
  EXPECT_EQ(store.GetInt(hostileKey), 9);
  EXPECT_EQ(store.GetString(""), "empty key");
  EXPECT_FALSE(store.HasKey("deleted"));
  EXPECT_TRUE(errors.Lines().empty());
}

// One way to damage a store. The answered strings are suffixes to add to "prefs.db", so an empty
// one means the main file and "-wal" its log.
struct CorruptCase {
  const char* name;
  // Writes the damaged files into dir; answers the files expected to be kept aside.
  std::vector<std::string> (*damage)(const fs::path& dir);
};

// GoogleTest finds this overload and prints the case by its name instead of as raw bytes.
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> RandomFile(const fs::path& dir) {
  WriteFile(dir / "prefs.db", RandomBytes(4096, 1));
  return {""};
}

std::vector<std::string> ShortText(const fs::path& dir) {
  // The text is shorter than the 100-byte header that begins a SQLite database, so even the header
  // cannot be read whole.
  WriteFile(dir / "prefs.db", "these are not the preferences you are looking for");
  return {""};
}

// The log and the index beside the database are damaged too, so the three must be moved together.
std::vector<std::string> RandomFileWithCompanions(const fs::path& dir) {
  WriteFile(dir / "prefs.db", RandomBytes(8192, 2));
  WriteFile(dir / "prefs.db-wal", RandomBytes(4096, 3));
  WriteFile(dir / "prefs.db-shm", RandomBytes(32768, 4));
  return {"", "-wal", "-shm"};
}

// A real database whose table pages are overwritten.
std::vector<std::string> DamagedPages(const fs::path& dir) {
  {
    KeyValueStore store(dir);
    // 400 values of 100 characters make at least 40000 bytes, enough to spread the table over many
    // pages. The store closes at the end of the scope, before the file is read.
    for (int i = 0; i < 400; ++i) store.SetString("key" + std::to_string(i), std::string(100, 'v'));
  }
  std::string bytes = ReadFile(dir / "prefs.db");
  EXPECT_GT(bytes.size(), 16384u);
  // The first 4096 bytes stay as they are, so the file still begins like a sound database. From
  // 4104 on, 64 bytes in each 512 are overwritten, and using the offset as the seed gives each
  // place its own bytes.
  for (size_t i = 4096 + 8; i < bytes.size(); i += 512) bytes.replace(i, 64, RandomBytes(64, static_cast<unsigned>(i)));
  WriteFile(dir / "prefs.db", bytes);
  return {""};
}

// A sound database whose header says it may only be read (write version 3).
std::vector<std::string> HeaderAllowsReadingOnly(const fs::path& dir) {
  { KeyValueStore(dir).SetString("key1", "v"); }
  std::string bytes = ReadFile(dir / "prefs.db");
  // Offset 18 of a SQLite header is the write version, for which SQLite itself uses 1 or 2.
  bytes[18] = 3;
  WriteFile(dir / "prefs.db", bytes);
  return {""};
}

// A sound database of a schema format this SQLite does not know.
std::vector<std::string> UnsupportedFormat(const fs::path& dir) {
  { KeyValueStore(dir).SetString("key1", "v"); }
  std::string bytes = ReadFile(dir / "prefs.db");
  // The schema format is a four-byte big-endian number at offsets 44 to 47, so changing the last
  // byte is enough to make it 9. SQLite defines formats 1 to 4.
  bytes[47] = 9;
  WriteFile(dir / "prefs.db", bytes);
  return {""};
}

// A key overwritten in place so that the keys are out of order, which the
// quick check does not see.
std::vector<std::string> KeysOutOfOrder(const fs::path& dir) {
  {
    KeyValueStore store(dir);
    for (const char* key : {"key-aaa", "key-bbb", "key-ccc"}) store.SetString(key, "v");
  }
  std::string bytes = ReadFile(dir / "prefs.db");
  // SQLite stores short text as it is, so the key can be found by searching the raw file.
  const std::size_t at = bytes.find("key-aaa");
  EXPECT_NE(at, std::string::npos);
  // Seven characters replace seven, so lengths and offsets in the page stay valid and only the
  // order is wrong: key-zzz now comes before key-bbb. Without the check, replace would throw when
  // the key was not found.
  if (at != std::string::npos) bytes.replace(at, 7, "key-zzz");
  WriteFile(dir / "prefs.db", bytes);
  return {""};
}

class KeyValueStoreCorrupt : public KeyValueStoreTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(KeyValueStoreCorrupt, FileIsKeptAsideAndAFreshStoreWorks) {
  fs::create_directories(dir_);
  const std::vector<std::string> damaged = GetParam().damage(dir_);
  std::vector<std::string> original;
  // The contents are read before the store opens, because opening moves these files away.
  for (const auto& suffix : damaged) original.push_back(ReadFile(dir_ / ("prefs.db" + suffix)));

  // The log starts after the damage step, which may open stores of its own, and before the store
  // under test, so that what opening reports is counted.
  ErrorLog errors;
  {
    KeyValueStore store(dir_);
    ASSERT_EQ(errors.Lines().size(), 1u);
    EXPECT_NE(errors.Lines()[0].find("corrupt"), std::string::npos) << errors.Lines()[0];
    EXPECT_EQ(errors.Lines()[0].find('\n'), std::string::npos) << errors.Lines()[0];
    ASSERT_TRUE(store.IsPersistent());
    // Several of the damage steps had saved key1, so finding it here would mean that old content
    // leaked into the fresh store.
    EXPECT_FALSE(store.HasKey("key1"));
    store.SetInt("needGdprRequest", 0);
  }

  // Every damaged file is kept byte for byte under one aside name.
  const auto aside = FilesStartingWith(dir_, "prefs.db.corrupt-");
  ASSERT_FALSE(aside.empty());
  // The companions' names are the main file's name with a suffix added, and a name sorts before
  // its own extensions, so the smallest is the main file.
  const fs::path main = *std::min_element(aside.begin(), aside.end());
  for (size_t i = 0; i < damaged.size(); ++i) {
    const fs::path kept = main.string() + damaged[i];
    ASSERT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(ReadFile(kept) == original[i]) << kept;
  }

  KeyValueStore reopened(dir_);
  EXPECT_TRUE(reopened.IsPersistent());
  // The default of 1 differs from the stored 0, so a lost value cannot pass as a saved one.
  EXPECT_EQ(reopened.GetInt("needGdprRequest", 1), 0);
  EXPECT_EQ(errors.Lines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(KeyValueStore, KeyValueStoreCorrupt,
                         ::testing::Values(CorruptCase{"RandomFile", RandomFile}, CorruptCase{"ShortText", ShortText},
                                           CorruptCase{"RandomFileWithCompanions", RandomFileWithCompanions},
                                           CorruptCase{"DamagedPages", DamagedPages},
                                           CorruptCase{"HeaderAllowsReadingOnly", HeaderAllowsReadingOnly},
                                           CorruptCase{"UnsupportedFormat", UnsupportedFormat},
                                           CorruptCase{"KeysOutOfOrder", KeysOutOfOrder}),
                         [](const auto& info) { return std::string(info.param.name); });

class KeyValueStoreSchema : public KeyValueStoreTest, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(KeyValueStoreSchema, OlderVersionIsMigratedAnythingElseKeptAside) {
  fs::create_directories(dir_);
  const fs::path file = dir_ / "prefs.db";
  ASSERT_EQ(RunSql(file, GetParam().sql), "");
  // The bytes are kept to prove later that a refused file went aside unchanged, without a
  // half-done migration in it.
  const std::string original = ReadFile(file);

  ErrorLog errors;
  {
    KeyValueStore store(dir_);
    ASSERT_TRUE(store.IsPersistent());
    if (GetParam().migrated) {
      EXPECT_EQ(store.GetInt("userAge", -1), 30);
      EXPECT_TRUE(errors.Lines().empty());
    } else {
      EXPECT_FALSE(store.HasKey("userAge"));
      ASSERT_EQ(errors.Lines().size(), 1u);
      EXPECT_NE(errors.Lines()[0].find("not a preferences store of ours"), std::string::npos) << errors.Lines()[0];
    }
    // The store must accept new values whether it was migrated or started afresh; the reopened
    // store below checks this one.
    store.SetInt("isEuUser", 0);
  }
  const auto aside = FilesStartingWith(dir_, "prefs.db.corrupt-");
  if (GetParam().migrated) {
    EXPECT_TRUE(aside.empty());
  } else {
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(ReadFile(aside[0]) == original) << "the file aside was changed";
  }
  // Both ways end at version 1: a migrated file is raised to it and a fresh file is created with
  // it.
  EXPECT_EQ(UserVersion(file), 1);
  KeyValueStore reopened(dir_);
  EXPECT_EQ(reopened.GetInt("isEuUser", 1), 0);
  EXPECT_EQ(reopened.HasKey("userAge"), GetParam().migrated);
}

// No user_version is set here, so the file has SQLite's default of 0, which the store takes as its
// older version.
constexpr const char* kOurTable =
    "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID;"
    "INSERT INTO prefs VALUES ('userAge', 30);";

INSTANTIATE_TEST_SUITE_P(
    KeyValueStore, KeyValueStoreSchema,
    ::testing::Values(SchemaCase{"OlderVersionOfOurs", kOurTable, true},
                      SchemaCase{"NewerVersionOfOurs",
                                 "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID;"
                                 "INSERT INTO prefs VALUES ('userAge', 30); PRAGMA user_version=2;",
                                 false},
                      SchemaCase{"AnotherProgramsTable",
                                 "CREATE TABLE prefs (id INTEGER PRIMARY KEY, userAge INTEGER);"
                                 "INSERT INTO prefs VALUES (1, 30);",
                                 false},
                      SchemaCase{"OursBesideAnotherProgramsTable",
                                 "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID;"
                                 "INSERT INTO prefs VALUES ('userAge', 30); CREATE TABLE accounts (name TEXT);",
                                 false},
                      // A name that is read into a query of its columns.
                      SchemaCase{"OursBesideATableWithAQuoteInItsName",
                                 "CREATE TABLE prefs (key TEXT PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID;"
                                 "INSERT INTO prefs VALUES ('userAge', 30); CREATE TABLE \"odd\"\"name\" (x);",
                                 false},
                      // Our column names with a type damaged: a key of digits
                      // would be stored as a number.
                      SchemaCase{"OurColumnsOfAnotherType",
                                 "CREATE TABLE prefs (key TEXu PRIMARY KEY NOT NULL, value NOT NULL) WITHOUT ROWID;"
                                 "INSERT INTO prefs VALUES ('userAge', 30); PRAGMA user_version=1;",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// A process that has opened a sound store still tells another program's
// table of the same name by its columns.
TEST_F(KeyValueStoreTest, AForeignTableAfterOursInOneProcessIsStillForeign) {
  // Made, then opened again: its columns are checked.
  KeyValueStore(dir_).SetInt("age", 17);
  {
    KeyValueStore ours(dir_);
    ASSERT_EQ(ours.GetInt("age"), 17);
  }
  const fs::path other = root_ / "other";
  fs::create_directories(other);
  ASSERT_EQ(RunSql(other / "prefs.db", "CREATE TABLE prefs (id INTEGER PRIMARY KEY, userAge INTEGER);"), "");
  ErrorLog errors;
  KeyValueStore store(other);
  ASSERT_EQ(errors.Lines().size(), 1u);
  EXPECT_NE(errors.Lines()[0].find("has the columns id,userAge"), std::string::npos) << errors.Lines()[0];
}

// A set of the value the file holds writes nothing; the file is asked, not
// the store's own copy, so the last set still wins over another store's.
TEST_F(KeyValueStoreTest, SettingTheStoredValueWritesNothingAndTheLastSetStillWins) {
  {
    KeyValueStore store(dir_);
    store.SetInt("age", 17);
    store.SetString("name", "ann");
    store.SetInt("typed", 5);
  }
  KeyValueStore first(dir_);
  ASSERT_TRUE(first.IsPersistent());
  first.SetInt("age", 17);
  first.SetString("name", "ann");
  // The log the last close emptied is still empty.
  EXPECT_FALSE(engine::sqlite_file::LogMayHoldFrames(dir_ / "prefs.db-wal"));

  {
    // This changes the file to 18 while the first store last saw 17.
    KeyValueStore second(dir_);
    second.SetInt("age", 18);
  }
  // If the store compared with its own copy it would skip this set, and the file would keep 18.
  first.SetInt("age", 17);
  // The same digits as text are another value.
  first.SetString("typed", "5");

  KeyValueStore reopened(dir_);
  EXPECT_EQ(reopened.GetInt("age"), 17);
  EXPECT_EQ(reopened.GetString("name"), "ann");
  EXPECT_EQ(reopened.GetString("typed"), "5");
}

TEST_F(KeyValueStoreTest, SecondCorruptionGetsItsOwnAsideName) {
  fs::create_directories(dir_);
  ErrorLog errors;
  for (unsigned round = 0; round < 2; ++round) {
    // Seeds 10 and 11 give the rounds different contents, so the two files kept aside can be told
    // apart. Only the main file is overwritten; what the first store left beside it stays for the
    // second round.
    WriteFile(dir_ / "prefs.db", RandomBytes(4096, 10 + round));
    KeyValueStore store(dir_);
    EXPECT_TRUE(store.IsPersistent());
  }
  auto aside = FilesStartingWith(dir_, "prefs.db.corrupt-");
  // The second file went aside with the log and index the first left.
  const auto companions = std::erase_if(aside, [](const fs::path& path) {
    const std::string name = path.filename().string();
    return name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal");
  });
  EXPECT_EQ(companions, 2u);
  // The new database may have a log, but not one with frames in it, since those could belong to
  // the file that was moved away.
  EXPECT_FALSE(fs::exists(dir_ / "prefs.db-wal") && engine::sqlite_file::LogMayHoldFrames(dir_ / "prefs.db-wal"));
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> kept = {ReadFile(aside[0]), ReadFile(aside[1])};
  // The order of the names need not follow the order of the rounds, so either pairing is accepted.
  EXPECT_TRUE((kept[0] == RandomBytes(4096, 10) && kept[1] == RandomBytes(4096, 11)) ||
              (kept[0] == RandomBytes(4096, 11) && kept[1] == RandomBytes(4096, 10)));
  EXPECT_EQ(errors.Lines().size(), 2u);
}

TEST_F(KeyValueStoreTest, UnusableLocationFallsBackToMemory) {
  // Root may write anywhere, so unusable places are made from paths instead.
  fs::create_directories(dir_);
  WriteFile(root_ / "plain-file", "x");
  fs::create_directories(dir_ / "prefs.db");
  // The three fail in different ways: a directory cannot be made below a plain file, a plain file
  // cannot serve as the directory, and in dir_ the database's own name is taken by a directory.
  const std::vector<fs::path> places = {root_ / "plain-file" / "sub", root_ / "plain-file", dir_};

  for (const auto& place : places) {
    SCOPED_TRACE(place.string());
    ErrorLog errors;
    KeyValueStore store(place);
    EXPECT_FALSE(store.IsPersistent());
    ASSERT_EQ(errors.Lines().size(), 1u);
    EXPECT_NE(errors.Lines()[0].find("memory"), std::string::npos) << errors.Lines()[0];

    store.SetInt("IsFirstSession", 1);
    store.SetString("showads", "1");
    EXPECT_EQ(store.GetInt("IsFirstSession"), 1);
    EXPECT_EQ(store.GetString("showads"), "1");
    // The fallback is reported once, at opening; later sets in memory add no further lines.
    EXPECT_EQ(errors.Lines().size(), 1u);
  }
  // Nothing was moved or replaced.
  EXPECT_EQ(ReadFile(root_ / "plain-file"), "x");
  EXPECT_TRUE(fs::is_directory(dir_ / "prefs.db"));
  EXPECT_TRUE(FilesStartingWith(dir_, "prefs.db.corrupt-").empty());
}

// Runs body in a child process and answers its exit code (-1 when it did not
// exit normally). The child must only use the store and the given fd.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  // The child leaves through _exit, so it does not run the parent's exit handlers or destroy the
  // test's objects, which the parent still uses. Destructors inside body have run by then.
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts that keep the stores' connections read what the last start set,
// each from its own file, and the files hold it all once keeping ends.
TEST_F(KeyValueStoreTest, StartsThatKeepTheirConnectionsReadTheLastValues) {
  const fs::path other = root_ / "other";
  ErrorLog errors;
  {
    engine::sqlite_file::KeptStoreConnections kept;
    for (int start = 0; start < 3; ++start) {
      SCOPED_TRACE(start);
      for (const fs::path& dir : {dir_, other}) {
        KeyValueStore store(dir);
        ASSERT_TRUE(store.IsPersistent());
        EXPECT_EQ(store.GetInt("starts"), start);
        EXPECT_EQ(store.GetString("dir"), start == 0 ? "" : dir.string());
        store.SetInt("starts", start + 1);
        store.SetString("dir", dir.string());
      }
      EXPECT_TRUE(OpenInThisProcess(dir_ / "prefs.db"));
    }
  }
  EXPECT_FALSE(OpenInThisProcess(dir_ / "prefs.db"));
  for (const fs::path& dir : {dir_, other}) {
    KeyValueStore store(dir);
    EXPECT_EQ(store.GetInt("starts"), 3);
    EXPECT_EQ(store.GetString("dir"), dir.string());
  }
  EXPECT_TRUE(errors.Lines().empty());
}

// A kept connection's statements are prepared once: starts that set the same
// values leave SQLite's memory as it was, where statements prepared again
// and kept each start would add to it.
TEST_F(KeyValueStoreTest, StartsThatKeepTheirConnectionsPrepareTheirStatementsOnce) {
  engine::sqlite_file::KeptStoreConnections kept;
  const auto start = [this] {
    KeyValueStore store(dir_);
    store.SetInt("starts", store.GetInt("starts") % 2 + 1);
    store.SetString("name", "player");
  };
  for (int i = 0; i < 3; ++i) start();
  const sqlite3_int64 warm = sqlite3_memory_used();
  for (int i = 0; i < 60; ++i) start();
  EXPECT_LT(sqlite3_memory_used() - warm, 16 * 1024);
  KeyValueStore store(dir_);
  EXPECT_EQ(store.GetString("name"), "player");
}

TEST_F(KeyValueStoreTest, KilledProcessLosesNoValueItSet) {
  constexpr int kValues = 50;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    alarm(30);  // never outlive a parent that failed
    KeyValueStore store(dir_);
    for (int i = 0; i < kValues; ++i) {
      if (i % 2 == 0) {
        store.SetInt("int" + std::to_string(i), i * 1000 - 7);
      } else {
        store.SetString("str" + std::to_string(i), "value " + std::to_string(i));
      }
      // The byte is sent after the set has returned, so each byte the parent reads stands for one
      // finished set. It also tells whether the store was still writing to disk.
      const char done = store.IsPersistent() ? 'y' : 'n';
      if (write(fds[1], &done, 1) != 1) _exit(1);
    }
    // The child waits with the store open, so its destructor cannot run and save anything late.
    for (;;) pause();
  }
  // While the parent held this end open, its read would not see the end of the pipe if the child
  // died early, and the loop would hang.
  close(fds[1]);
  int received = 0;
  bool persistent = true;
  char byte = 0;
  while (received < kValues && read(fds[0], &byte, 1) == 1) {
    persistent = persistent && byte == 'y';
    ++received;
  }
  close(fds[0]);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // This confirms that the kill ended the child, not the alarm or an early exit.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_EQ(received, kValues);
  ASSERT_TRUE(persistent);

  ErrorLog errors;
  KeyValueStore store(dir_);
  ASSERT_TRUE(store.IsPersistent());
  for (int i = 0; i < kValues; ++i) {
    if (i % 2 == 0) {
      // For example, key int4 holds 3993 and int0 holds -7. The default INT_MIN is not among the
      // stored values, so a missing key shows.
      EXPECT_EQ(store.GetInt("int" + std::to_string(i), INT_MIN), i * 1000 - 7) << i;
    } else {
      EXPECT_EQ(store.GetString("str" + std::to_string(i)), "value " + std::to_string(i)) << i;
    }
  }
  EXPECT_TRUE(errors.Lines().empty());
}

// A reader of a store that a running program has open, its kept log still
// empty, reads through the program's log index: what the program sets while
// the reader is open is what the reader then reads.
TEST_F(KeyValueStoreTest, AReaderOfAStoreInUseSeesWhatItsProgramSetsLater) {
  { KeyValueStore(dir_).SetString("k", "before"); }
  // The pipes make the order certain: the child reports on ready, and waits on go before it sets
  // the new value.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);  // never outlive a parent that failed
    KeyValueStore store(dir_);
    char byte = 'r';
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(1);
    store.SetString("k", "after");
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  engine::sqlite_file::ReadingConnection reader;
  // The child has its store open but has not set anything yet, so the reader starts from the old
  // state.
  const auto opened = reader.Open(dir_ / "prefs.db");
  ASSERT_TRUE(opened) << opened.Error();
  ASSERT_EQ(write(go[1], &byte, 1), 1);
  // The second byte comes after the set has returned, so the query below cannot run too early.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  std::string value;
  EXPECT_EQ(engine::sqlite_file::QueryText(reader.db(), "SELECT value FROM prefs WHERE key = 'k'", value), SQLITE_OK);
  EXPECT_EQ(value, "after");
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  for (const int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(KeyValueStoreTest, FailedWriteIsLoggedAndKeptInMemory) {
  {
    KeyValueStore store(dir_);
    store.SetInt("kept", 42);
  }
  // The child runs out of file space: its writes beyond the limit fail.
  const int code = InChild([this] {
    ErrorLog errors;
    KeyValueStore store(dir_);
    if (!store.IsPersistent()) return 10;
    // By default this signal ends the process; when it is ignored, a write past the limit fails
    // with an error that the store can handle.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{256 * 1024, 256 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
    // The value is 1 MiB, four times the limit of 256 KiB, so it cannot fit in the file.
    const std::string big(1024 * 1024, 'b');
    store.SetString("big", big);
    if (errors.Lines().size() != 1 || errors.Lines()[0].find("big") == std::string::npos) return 12;
    // The failed value is still served from memory for as long as this store lives.
    if (store.GetString("big") != big) return 13;
    if (store.GetInt("kept") != 42) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0);

  // The database is still sound and holds what was saved before.
  ErrorLog errors;
  KeyValueStore store(dir_);
  EXPECT_TRUE(store.IsPersistent());
  EXPECT_EQ(store.GetInt("kept"), 42);
  // The failed write left nothing behind: the value is gone after reopening, and the older one is
  // intact.
  EXPECT_FALSE(store.HasKey("big"));
  EXPECT_TRUE(errors.Lines().empty());
}

}  // namespace

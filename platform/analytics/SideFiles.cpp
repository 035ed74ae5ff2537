#include "platform/analytics/SideFiles.h"

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/SqliteFile.h"
#include "platform/analytics/QueueFormat.h"

namespace platform::analytics {
namespace {

namespace fs = std::filesystem;
using namespace engine::sqlite_file;

// File n maps to byte n - 1, so the main file uses byte 0. The call does not wait: a byte held
// elsewhere gives false at once. The zeroed range matters, because open file description locks
// require l_pid to be 0.
bool LockHolderByte(int fd, int n, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = n - 1;
  range.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Why a side file was not read: it cannot be added (damaged, not ours), it
// is in use, or the location failed.
enum class SideFileProblem { Unusable, Busy, Failed };

engine::Result<SideFileContents, SideFileProblem> ReadSideFile(const fs::path& side) {
  if (HasForeignHeader(side)) return engine::Failure("file is not a database", SideFileProblem::Unusable);
  Connection db;
  int rc = db.Open(side, SQLITE_OPEN_READWRITE);
  // Read as found: a side file that is added goes, log and all, and one that
  // is not stays as it was.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // The failure of rc (the connection closes on every return).
  auto failed = [&](int code) {
    const SideFileProblem problem = (code & 0xff) == SQLITE_BUSY ? SideFileProblem::Busy
                                    : IsUnusableFile(code)       ? SideFileProblem::Unusable
                                                                 : SideFileProblem::Failed;
    return engine::Failure(ErrorText(db.get(), code), problem);
  };
  if (rc != SQLITE_OK) return failed(rc);
  rc = Exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE");
  std::string answer;
  if (rc == SQLITE_OK) rc = QueryText(db.get(), "PRAGMA quick_check(1)", answer);
  if (rc != SQLITE_OK) return failed(rc);
  if (answer != "ok") {
    std::replace(answer.begin(), answer.end(), '\n', ' ');
    return engine::Failure("integrity check: " + answer, SideFileProblem::Unusable);
  }
  const auto schema = CompareSchema(db.get(), kQueueSchemaVersion, kQueueTables);
  if (!schema) return failed(schema.FailureKind());
  if (schema->match == SchemaMatch::Foreign) {
    return engine::Failure(schema->difference, SideFileProblem::Unusable);
  }
  SideFileContents contents;
  if (schema->match == SchemaMatch::Empty) return contents;
  // The held events of its run, which has ended, are never sent.
  rc = ReadSendableBodies(db.get(), contents.bodies);
  if (rc == SQLITE_OK) {
    Statement rows;
    rc = rows.Prepare(db.get(), "SELECT key, value FROM meta WHERE key NOT IN ('held_from', 'held_run')");
    if (rc == SQLITE_OK) {
      while ((rc = rows.Step()) == SQLITE_ROW) contents.meta.emplace_back(rows.ColumnText(0), rows.ColumnText(1));
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK) return failed(rc);
  return contents;
}

// The name of the n-th file of a queue whose main file has stem and
// extension: "analytics-2.db".
std::string NumberedName(const std::string& stem, int n, const std::string& extension) {
  return stem + "-" + std::to_string(n) + extension;
}

// A data directory holds some twenty entries; a folder with many more is one
// the user named that holds other things too.
constexpr std::size_t kMostListedEntries = 256;

// The numbers of the side files of main that its folder lists, from one
// reading of the folder, which costs less than looking for each name; none
// when the folder cannot be read or holds more than kMostListedEntries, so
// that each is looked for.
std::optional<std::bitset<kQueueFiles + 1>> ListedSideFiles(const fs::path& main) {
  const std::string stem = main.stem().string();
  const std::string extension = main.extension().string();
  std::array<std::string, kQueueFiles + 1> names;
  for (int n = 2; n <= kQueueFiles; ++n) names[static_cast<std::size_t>(n)] = NumberedName(stem, n, extension);
  DIR* folder = ::opendir(main.parent_path().c_str());
  if (!folder) return std::nullopt;
  std::optional<std::bitset<kQueueFiles + 1>> listed(std::in_place);
  std::size_t entries = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (++entries > kMostListedEntries) {
      listed.reset();
      break;
    }
    const auto named = std::find(names.begin() + 2, names.end(), entry->d_name);
    if (named != names.end()) listed->set(static_cast<std::size_t>(named - names.begin()));
  }
  ::closedir(folder);
  return listed;
}

}  // namespace

fs::path NumberedFile(const fs::path& main, int n) {
  if (n == 1) return main;
  return main.parent_path() / NumberedName(main.stem().string(), n, main.extension().string());
}

bool HolderLocked(const fs::path& main, int n) {
  const int fd = ::open((main.string() + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = n - 1;
  range.l_len = 1;
  // F_OFD_GETLK takes no lock: it sets l_type to F_UNLCK when the byte is free and otherwise fills
  // in the lock in the way. An error counts as not locked.
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

bool FileInUse(const fs::path& main, int n) { return HolderLocked(main, n) || IsWriteLocked(NumberedFile(main, n)); }

bool HolderLock::Take(const fs::path& main, int n) {
  // The descriptor stays open because the locks belong to it. It is reused whatever main is, so
  // Close has to come before a Take for another queue.
  if (fd_ < 0) fd_ = ::open((main.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd_ < 0 || LockHolderByte(fd_, n, F_WRLCK);
}

void HolderLock::Give(int n) {
  if (fd_ >= 0) LockHolderByte(fd_, n, F_UNLCK);
}

void HolderLock::Close() {
  // Resetting fd_ makes a second Close, such as the destructor's, do nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void AdoptSideFiles(const fs::path& main, const fs::path& own, HolderLock& holder, const ClientLog& log,
                    const StoreSideEvents& store) {
  const std::optional<std::bitset<kQueueFiles + 1>> listed = ListedSideFiles(main);
  for (int n = 2; n <= kQueueFiles; ++n) {
    if (listed && !listed->test(n)) continue;
    const fs::path side = NumberedFile(main, n);
    std::error_code ec;
    if (side == own || !fs::exists(side, ec) || IsWriteLocked(side)) continue;
    if (!holder.Take(main, n)) continue;
    struct Give {
      HolderLock& holder;
      int n;
      ~Give() { holder.Give(n); }
    } give{holder, n};
    const auto read = ReadSideFile(side);
    if (!read && read.FailureKind() == SideFileProblem::Busy) continue;
    if (!read && read.FailureKind() == SideFileProblem::Failed) {
      log.Error("cannot read the side queue " + side.string() + ": " + read.Error() + "; its events stay there");
      continue;
    }
    if (!read) {
      const std::string problem =
          "the side queue " + side.string() + " cannot be added to the queue (" + read.Error() + ")";
      const engine::Result<fs::path> aside = MoveAside(side);
      log.Error(!aside ? problem + " and could not be moved aside, " + aside.Error()
                       : problem + "; moved it to " + aside->string());
      continue;
    }
    const SideFileContents& contents = *read;
    // Into the queue first, then the side file goes: a crash in between
    // sends its events twice (the ids in them let a server tell), never none.
    if (const engine::Status stored = store(contents); !stored) {
      log.Error("cannot add the events of " + side.string() + " to the queue: " + stored.Error() +
                "; they stay there");
      continue;
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(side.string() + suffix, ec);
    if (!contents.bodies.empty()) {
      log.Info("added the " + std::to_string(contents.bodies.size()) + " events of " + side.string() +
               " to the queue");
    }
  }
}

}  // namespace platform::analytics

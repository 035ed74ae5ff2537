#pragma once
// The files of one event queue: its main file ("analytics.db") and the side
// files ("analytics-2.db", ...) that processes finding it in use queue in,
// with the queue's lock file ("analytics.db.lock"), whose n-th byte the
// process holding the n-th file keeps locked for as long as it holds it, so
// that others pass the file over at once and the tools see it held. The
// process that holds the main file adds the side files no process holds to
// its queue and removes them.
//
// Index: numbering (kQueueFiles, NumberedFile); who holds a file
// (HolderLocked, FileInUse, HolderLock); adding side files to the queue
// (SideFileContents, StoreSideEvents, AdoptSideFiles).
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Result.h"
#include "platform/analytics/ClientLog.h"

namespace platform::analytics {

// A queue's main file and the side files of runs that found it in use.
inline constexpr int kQueueFiles = 8;

// The n-th file of the queue whose main file is main, from 1.
std::filesystem::path NumberedFile(const std::filesystem::path& main, int n);

// Whether a process holds the n-th file of the queue whose main file is
// main, by its byte of the lock file. Changes nothing on disk.
bool HolderLocked(const std::filesystem::path& main, int n);

// Whether a running process holds the n-th file: by the lock file, or as
// SQLite's locks show (in this process, or a cubeflow from before the lock).
bool FileInUse(const std::filesystem::path& main, int n);

// This process's bytes of one queue's lock file. Open file description
// locks: another descriptor of the file closing in the same process does not
// drop them, two queues of one process see each other's, and they go when
// the process ends, however it ends.
class HolderLock {
 public:
  HolderLock() = default;
  ~HolderLock() { Close(); }
  HolderLock(const HolderLock&) = delete;
  HolderLock& operator=(const HolderLock&) = delete;

  // Takes the byte of the n-th file (creating the lock file beside main);
  // false when another process holds it. Without a lock file (a directory
  // that cannot be written) there is nothing to share with: true.
  bool Take(const std::filesystem::path& main, int n);
  void Give(int n);
  // Gives every byte; the next Take may name another queue.
  void Close();

 private:
  int fd_ = -1;
};

// What a side file holds for the queue: the events it would send, oldest
// first, and its settings.
struct SideFileContents {
  std::vector<std::string> bodies;
  std::vector<std::pair<std::string, std::string>> meta;
};

// Stores a side file's events in the queue in one transaction, with the
// settings the queue has no value of; a failure stores nothing.
using StoreSideEvents = std::function<engine::Status(const SideFileContents& contents)>;

// Adds the events of the side files of main that no process holds (all but
// own, the file this queue holds) through store, then removes them; one that
// is damaged or not ours is moved aside, one that cannot be read stays.
// holder takes each file's byte while it is read, so no process starts
// queueing in it.
void AdoptSideFiles(const std::filesystem::path& main, const std::filesystem::path& own, HolderLock& holder,
                    const ClientLog& log, const StoreSideEvents& store);

}  // namespace platform::analytics

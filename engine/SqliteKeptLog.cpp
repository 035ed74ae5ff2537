#include "engine/SqliteKeptLog.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/SqliteLayer.h"

namespace engine::sqlite_file {
namespace {

// A log's header: its first bytes, which say it is one.
constexpr int kLogHeader = 32;
// What an emptied log starts with once its directory entry is known to be on
// the device (a sync of the log made it so, or an earlier run's did): never
// a log's header, so SQLite reads the file as an empty log, and the next
// open need not sync the directory again. The rest is zeros, as in a header
// cleared whole: a reader without the log's index compares those bytes (the
// salts) with the zeros of an index that was never written.
constexpr char kEmptiedLog[kLogHeader] = {'c', 'u', 'b', 'e', 'f', 'l', 'o', 'w', ' ', 'e', 'm', 'p', 't', 'i', 'e', 'd'};

// The file as this layer sees it; the default layer's file follows it in the
// same allocation.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool wal;
  // For a log: its directory entry is on the device.
  bool entrySynced;
};
constexpr int kFileSize = (sizeof(File) + 15) & ~15;

// Whether the log at name is one a close emptied after its entry was synced,
// and one this process may write (else the default layer's own open says
// why it cannot be used).
bool IsEmptiedLog(const char* name) {
  const int fd = ::open(name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char header[kLogHeader];
  ssize_t got;
  do {
    got = ::pread(fd, header, sizeof header, 0);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got == kLogHeader && std::memcmp(header, kEmptiedLog, kLogHeader) == 0;
}

sqlite3_vfs* root = nullptr;

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
const sqlite3_io_methods* Methods(sqlite3_file* file) { return Real(file)->pMethods; }

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (reinterpret_cast<File*>(file)->wal && size == 0) {
    sqlite3_int64 length = 0;
    if (const int rc = Methods(file)->xFileSize(Real(file), &length); rc != SQLITE_OK) return rc;
    if (length >= kLogHeader && length <= kKeptLogBytes) {
      static constexpr char kNoHeader[kLogHeader] = {};
      const char* header = reinterpret_cast<File*>(file)->entrySynced ? kEmptiedLog : kNoHeader;
      return Methods(file)->xWrite(Real(file), header, kLogHeader, 0);
    }
  }
  return Methods(file)->xTruncate(Real(file), size);
}

int Close(sqlite3_file* file) { return Methods(file)->xClose(Real(file)); }
int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return Methods(file)->xRead(Real(file), data, amount, offset);
}
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  return Methods(file)->xWrite(Real(file), data, amount, offset);
}
int Sync(sqlite3_file* file, int flags) {
  const int rc = Methods(file)->xSync(Real(file), flags);
  // The default layer syncs a log's directory with its first sync.
  if (rc == SQLITE_OK) reinterpret_cast<File*>(file)->entrySynced = true;
  return rc;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) { return Methods(file)->xFileSize(Real(file), size); }
int Lock(sqlite3_file* file, int level) { return Methods(file)->xLock(Real(file), level); }
int Unlock(sqlite3_file* file, int level) { return Methods(file)->xUnlock(Real(file), level); }
int CheckReservedLock(sqlite3_file* file, int* out) { return Methods(file)->xCheckReservedLock(Real(file), out); }
int FileControl(sqlite3_file* file, int op, void* arg) { return Methods(file)->xFileControl(Real(file), op, arg); }
int SectorSize(sqlite3_file* file) { return Methods(file)->xSectorSize(Real(file)); }
int DeviceCharacteristics(sqlite3_file* file) { return Methods(file)->xDeviceCharacteristics(Real(file)); }
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return Methods(file)->xShmMap(Real(file), region, size, extend, out);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Methods(file)->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) { Methods(file)->xShmBarrier(Real(file)); }
int ShmUnmap(sqlite3_file* file, int deleteFlag) { return Methods(file)->xShmUnmap(Real(file), deleteFlag); }
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return Methods(file)->xFetch(Real(file), offset, amount, out);
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return Methods(file)->xUnfetch(Real(file), offset, page);
}

const sqlite3_io_methods kMethods = {
    3,         Close,     Read,      Write,    Truncate,    Sync,        FileSize,   Lock,
    Unlock,    CheckReservedLock,    FileControl,           SectorSize,  DeviceCharacteristics,
    ShmMap,    ShmLock,   ShmBarrier, ShmUnmap, Fetch,      Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = reinterpret_cast<File*>(file);
  std::memset(f, 0, sizeof(File));
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileSize);
  f->wal = (flags & SQLITE_OPEN_WAL) != 0;
  int rc = SQLITE_CANTOPEN;
  // A log kept from before is opened as it is: opening it to be created
  // would have the default layer sync the directory again at its first sync.
  if (f->wal && name && (flags & SQLITE_OPEN_CREATE) && (flags & SQLITE_OPEN_READWRITE) && IsEmptiedLog(name)) {
    rc = root->xOpen(root, name, f->real, flags & ~SQLITE_OPEN_CREATE, outFlags);
    f->entrySynced = rc == SQLITE_OK;
  }
  if (!f->entrySynced) rc = root->xOpen(root, name, f->real, flags, outFlags);
  return TakeOpened(&f->base, f->real, &kMethods, rc);
}

}  // namespace

const char* KeptLogVfsName() {
  static sqlite3_vfs vfs;
  static const char* name = []() -> const char* {
    root = sqlite3_vfs_find(nullptr);
    return root ? RegisterLayer(vfs, *root, "cubeflow-kept-log", kFileSize, Open) : nullptr;
  }();
  return name;
}

}  // namespace engine::sqlite_file

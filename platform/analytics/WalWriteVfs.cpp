#include "platform/analytics/WalWriteVfs.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/SqliteKeptLog.h"
#include "engine/SqliteLayer.h"

namespace platform::analytics {
namespace {

constexpr int kFrameHeader = 24;
// The log grows in steps that double from the first to the largest: a short
// run (most runs) allocates little, a long one a few steps per log, which
// SQLite reuses from the start once it is folded back.
constexpr sqlite3_int64 kFirstGrowth = 64 << 10;
constexpr sqlite3_int64 kGrowth = 1 << 20;

// The file as this layer sees it; the default layer's file follows it in the
// same allocation.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool wal;
  // The log's path (SQLite keeps it until the file closes), a descriptor of
  // it for mapping and growing, and its first mapSize bytes mapped, all of
  // them allocated in the file.
  const char* name;
  int fd;
  unsigned char* map;
  sqlite3_int64 mapSize;
  // The log cannot be mapped or allocated here: write calls from now on.
  bool plainWrites;
  // The default layer has synced the file at least once.
  bool fileSynced;
  // How far the log's current round of frames reaches, and while the log's
  // header was written since the last sync (the log restarts), how far the
  // round before it reached.
  sqlite3_int64 roundEnd;
  sqlite3_int64 lastRoundEnd;
  bool restarting;
  int pendingSize;
  sqlite3_int64 pendingOffset;
  unsigned char pending[kFrameHeader];
  unsigned char* buffer;
  int bufferSize;
};
constexpr int kFileSize = (sizeof(File) + 15) & ~15;

sqlite3_vfs* root = nullptr;

File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
const sqlite3_io_methods* Real(File* f) { return f->real->pMethods; }

void Unmap(File* f) {
  if (f->map) ::munmap(f->map, static_cast<std::size_t>(f->mapSize));
  f->map = nullptr;
  f->mapSize = 0;
}

// What is mapped stays in the page cache, where write calls find it.
void UsePlainWrites(File* f) {
  Unmap(f);
  if (f->fd >= 0) ::close(f->fd);
  f->fd = -1;
  f->plainWrites = true;
}

// Allocates the file's bytes up to size; answers an errno value.
int Allocate(int fd, sqlite3_int64 from, sqlite3_int64 size) {
  int error;
  do {
    error = ::posix_fallocate(fd, from, size - from);
  } while (error == EINTR);
  return error;
}

// Maps at least the log's first `end` bytes, allocating them first. SQLITE_OK
// when they are mapped; SQLITE_FULL when the disk or the file size limit
// leaves no room for them; SQLITE_IOERR_WRITE when the file fails; or, with
// plainWrites set, SQLITE_OK when the log cannot be mapped here.
int Reserve(File* f, sqlite3_int64 end) {
  if (end <= f->mapSize) return SQLITE_OK;
  if (f->fd < 0) f->fd = ::open(f->name, O_RDWR | O_CLOEXEC);
  if (f->fd < 0) {
    UsePlainWrites(f);
    return SQLITE_OK;
  }
  // A whole step, or on a nearly full disk just what this write needs.
  const sqlite3_int64 step = std::clamp(f->mapSize, kFirstGrowth, kGrowth);
  sqlite3_int64 size = (end + step - 1) / step * step;
  int error = Allocate(f->fd, f->mapSize, size);
  if (error == ENOSPC || error == EFBIG) {
    size = end;
    error = Allocate(f->fd, f->mapSize, size);
  }
  if (error == ENOSPC || error == EFBIG) return SQLITE_FULL;
  if (error == EOPNOTSUPP || error == EINVAL || error == ENODEV) {
    UsePlainWrites(f);
    return SQLITE_OK;
  }
  if (error != 0) return SQLITE_IOERR_WRITE;
  void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, f->fd, 0);
  if (map == MAP_FAILED) {
    UsePlainWrites(f);
    return SQLITE_OK;
  }
  Unmap(f);
  f->map = static_cast<unsigned char*>(map);
  f->mapSize = size;
  return SQLITE_OK;
}

// Writes a held header on its own.
int Flush(File* f) {
  if (f->pendingSize == 0) return SQLITE_OK;
  f->pendingSize = 0;
  return Real(f)->xWrite(f->real, f->pending, kFrameHeader, f->pendingOffset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (!f->wal) return Real(f)->xWrite(f->real, data, amount, offset);
  if (!f->plainWrites) {
    const int rc = Reserve(f, offset + amount);
    if (rc != SQLITE_OK) return rc;
    if (!f->plainWrites) {
      std::memcpy(f->map + offset, data, static_cast<std::size_t>(amount));
      if (offset == 0) {
        f->restarting = true;
        f->lastRoundEnd = f->roundEnd;
        f->roundEnd = 0;
      }
      f->roundEnd = std::max(f->roundEnd, offset + amount);
      return SQLITE_OK;
    }
  }
  if (f->pendingSize > 0) {
    if (offset == f->pendingOffset + kFrameHeader) {
      // The page of the held header: both in one write.
      const int total = kFrameHeader + amount;
      if (total > f->bufferSize) {
        auto* grown = static_cast<unsigned char*>(sqlite3_realloc(f->buffer, total));
        if (!grown) {
          const int rc = Flush(f);
          return rc != SQLITE_OK ? rc : Real(f)->xWrite(f->real, data, amount, offset);
        }
        f->buffer = grown;
        f->bufferSize = total;
      }
      std::memcpy(f->buffer, f->pending, kFrameHeader);
      std::memcpy(f->buffer + kFrameHeader, data, static_cast<std::size_t>(amount));
      f->pendingSize = 0;
      return Real(f)->xWrite(f->real, f->buffer, total, f->pendingOffset);
    }
    if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  }
  if (amount == kFrameHeader) {
    std::memcpy(f->pending, data, kFrameHeader);
    f->pendingOffset = offset;
    f->pendingSize = kFrameHeader;
    return SQLITE_OK;
  }
  return Real(f)->xWrite(f->real, data, amount, offset);
}

int Close(sqlite3_file* file) {
  File* f = Of(file);
  Unmap(f);
  if (f->fd >= 0) ::close(f->fd);
  f->fd = -1;
  const int flushed = Flush(f);
  const int rc = Real(f)->xClose(f->real);
  sqlite3_free(f->buffer);
  f->buffer = nullptr;
  return flushed != SQLITE_OK ? flushed : rc;
}

// Every other call: the held header first, then the default layer's call.
#define CUBEFLOW_FORWARD(call)                           \
  File* f = Of(file);                                    \
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc; \
  return Real(f)->call

int Read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (offset + amount <= f->mapSize) {
    std::memcpy(data, f->map + offset, static_cast<std::size_t>(amount));
    return SQLITE_OK;
  }
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  return Real(f)->xRead(f->real, data, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  Unmap(Of(file));
  CUBEFLOW_FORWARD(xTruncate(f->real, size));
}
int Sync(sqlite3_file* file, int flags) {
  File* f = Of(file);
  if (f->map && ::msync(f->map, static_cast<std::size_t>(f->mapSize), MS_SYNC) != 0) return SQLITE_IOERR_FSYNC;
  if (const int rc = Flush(f); rc != SQLITE_OK) return rc;
  // A synchronous msync completes the writes of the mapped bytes as
  // fdatasync does. Once the file's own sync has run (the first one also
  // syncs the directory of a new log), a log written through its mapping
  // alone needs no other.
  const bool mappedOnly = f->map && !f->plainWrites && f->fileSynced;
  const int rc = mappedOnly ? SQLITE_OK : Real(f)->xSync(f->real, flags);
  if (rc == SQLITE_OK) f->fileSynced = true;
  // A sync leaves the mapping's pages write-protected, so the first copy into
  // each would fault. The sync of a restarting log's header is the last before
  // the frames of a new round: as many pages as the last round used are made
  // writable here, on the thread that folded the log back, rather than one by
  // one in the commits.
#ifdef MADV_POPULATE_WRITE
  const sqlite3_int64 ahead = std::min(f->lastRoundEnd, f->mapSize);
  if (rc == SQLITE_OK && f->restarting && ahead > 0) {
    ::madvise(f->map, static_cast<std::size_t>(ahead), MADV_POPULATE_WRITE);
  }
#endif
  f->restarting = false;
  return rc;
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) { CUBEFLOW_FORWARD(xFileSize(f->real, size)); }
int Lock(sqlite3_file* file, int level) { CUBEFLOW_FORWARD(xLock(f->real, level)); }
int Unlock(sqlite3_file* file, int level) { CUBEFLOW_FORWARD(xUnlock(f->real, level)); }
int CheckReservedLock(sqlite3_file* file, int* out) { CUBEFLOW_FORWARD(xCheckReservedLock(f->real, out)); }
int FileControl(sqlite3_file* file, int op, void* arg) { CUBEFLOW_FORWARD(xFileControl(f->real, op, arg)); }
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  CUBEFLOW_FORWARD(xShmMap(f->real, region, size, extend, out));
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) { CUBEFLOW_FORWARD(xShmLock(f->real, offset, n, flags)); }
int ShmUnmap(sqlite3_file* file, int deleteFlag) { CUBEFLOW_FORWARD(xShmUnmap(f->real, deleteFlag)); }
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  CUBEFLOW_FORWARD(xFetch(f->real, offset, amount, out));
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) { CUBEFLOW_FORWARD(xUnfetch(f->real, offset, page)); }
#undef CUBEFLOW_FORWARD

int SectorSize(sqlite3_file* file) { return Real(Of(file))->xSectorSize(Of(file)->real); }
int DeviceCharacteristics(sqlite3_file* file) { return Real(Of(file))->xDeviceCharacteristics(Of(file)->real); }
void ShmBarrier(sqlite3_file* file) {
  Flush(Of(file));
  Real(Of(file))->xShmBarrier(Of(file)->real);
}

const sqlite3_io_methods kMethods = {
    3,         Close,     Read,      Write,    Truncate,    Sync,        FileSize,   Lock,
    Unlock,    CheckReservedLock,    FileControl,           SectorSize,  DeviceCharacteristics,
    ShmMap,    ShmLock,   ShmBarrier, ShmUnmap, Fetch,      Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = Of(file);
  std::memset(f, 0, sizeof(File));
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileSize);
  f->wal = (flags & SQLITE_OPEN_WAL) != 0;
  f->name = name;
  f->fd = -1;
  // A log without a name to map it by is written with write calls.
  f->plainWrites = !name;
  const int rc = root->xOpen(root, name, f->real, flags, outFlags);
  return engine::sqlite_file::TakeOpened(&f->base, f->real, &kMethods, rc);
}

}  // namespace

const char* WalWriteVfsName() {
  static sqlite3_vfs vfs;
  static const char* name = [] () -> const char* {
    // On the layer that empties a log in place, when there is one.
    root = engine::sqlite_file::KeptLogVfsName() ? sqlite3_vfs_find(engine::sqlite_file::KeptLogVfsName())
                                                 : sqlite3_vfs_find(nullptr);
    return root ? engine::sqlite_file::RegisterLayer(vfs, *root, "cubeflow-wal-write", kFileSize, Open) : nullptr;
  }();
  return name;
}

}  // namespace platform::analytics

#include "platform/analytics/WalWriteVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace platform::analytics {
namespace {

constexpr int kFrameHeader = 24;

// The file as this layer sees it; the default layer's file follows it in the
// same allocation.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool wal;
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

// Writes a held header on its own.
int Flush(File* f) {
  if (f->pendingSize == 0) return SQLITE_OK;
  f->pendingSize = 0;
  return Real(f)->xWrite(f->real, f->pending, kFrameHeader, f->pendingOffset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = Of(file);
  if (!f->wal) return Real(f)->xWrite(f->real, data, amount, offset);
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
  CUBEFLOW_FORWARD(xRead(f->real, data, amount, offset));
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) { CUBEFLOW_FORWARD(xTruncate(f->real, size)); }
int Sync(sqlite3_file* file, int flags) { CUBEFLOW_FORWARD(xSync(f->real, flags)); }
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
  const int rc = root->xOpen(root, name, f->real, flags, outFlags);
  // A file the default layer could not open has no methods, so SQLite does
  // not close it.
  f->base.pMethods = f->real->pMethods && f->real->pMethods->iVersion >= 3 ? &kMethods : nullptr;
  if (f->real->pMethods && !f->base.pMethods) {
    f->real->pMethods->xClose(f->real);
    return SQLITE_CANTOPEN;
  }
  return rc;
}

}  // namespace

const char* WalWriteVfsName() {
  static sqlite3_vfs vfs;
  static const char* name = [] () -> const char* {
    root = sqlite3_vfs_find(nullptr);
    if (!root) return nullptr;
    vfs = *root;
    vfs.zName = "cubeflow-wal-write";
    vfs.szOsFile = kFileSize + root->szOsFile;
    vfs.xOpen = Open;
    vfs.pNext = nullptr;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
  }();
  return name;
}

}  // namespace platform::analytics

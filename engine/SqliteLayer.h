#pragma once
// What every SQLite file layer of ours does alike: registering itself over
// the layer beneath it, and taking over the file that layer has opened.
#include <sqlite3.h>

namespace engine::sqlite_file {

using LayerOpen = int (*)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*);

// Registers vfs as below under another name, with files of fileSize bytes
// of its own followed by below's, opened by open. The name, or null when
// SQLite refuses it.
inline const char* RegisterLayer(sqlite3_vfs& vfs, const sqlite3_vfs& below, const char* name, int fileSize,
                                 LayerOpen open) {
  vfs = below;
  vfs.zName = name;
  vfs.szOsFile = fileSize + below.szOsFile;
  vfs.xOpen = open;
  vfs.pNext = nullptr;
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
}

// Gives file the layer's methods over real, which the layer beneath opened
// with the answer rc. A file it could not open has no methods, so SQLite
// does not close it; one with methods too old for the layer is closed and
// cannot be opened.
inline int TakeOpened(sqlite3_file* file, sqlite3_file* real, const sqlite3_io_methods* methods, int rc) {
  file->pMethods = real->pMethods && real->pMethods->iVersion >= 3 ? methods : nullptr;
  if (real->pMethods && !file->pMethods) {
    real->pMethods->xClose(real);
    return SQLITE_CANTOPEN;
  }
  return rc;
}

}  // namespace engine::sqlite_file

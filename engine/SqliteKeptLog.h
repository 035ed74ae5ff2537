#pragma once
// An SQLite file layer that empties a write-ahead log in place. When SQLite
// empties a log it has folded back whole and synced (a store closing with
// its log kept), this layer overwrites the log's header instead of cutting
// the file to nothing: SQLite reads a file without a log's header as an empty
// log, and the file keeps its blocks for the next round, which spares the
// file system freeing and allocating them again (on a disk, more than the
// rest of a close and an open together). A log larger than kKeptLogBytes is
// cut back as asked. Once the log's directory entry is known to be on the
// device, the header written marks it so, and the next open of the log takes
// the file as it is instead of as one to create, which spares the directory
// sync SQLite makes for a log it may have created. Every other call goes to
// the default layer as it is.
#include <cstdint>

namespace engine::sqlite_file {

inline constexpr std::int64_t kKeptLogBytes = 1 << 20;

// The name to open a store with (sqlite3_open_v2's zVfs); registered on
// first use. Null when SQLite has no default layer to build on.
const char* KeptLogVfsName();

}  // namespace engine::sqlite_file

#pragma once
// An SQLite file layer for the event queues: the write-ahead log is written
// by copying into a shared mapping of the -wal file, which puts a commit in
// the page cache (where it survives the process being killed, as a write
// call's bytes do) without a system call. The file grows in allocated chunks,
// so a full disk or the file size limit fails the growth step with
// SQLITE_FULL and never a later copy; reads of the log come from the same
// mapping, a sync flushes it before the file's own sync. Where the file
// cannot be mapped or allocated, each frame (a 24-byte header, then the page)
// goes in one write call instead of two, a header held back being written
// before anything else touches the file. Every other file goes to the
// layer below as it is: the one that empties a log in place
// (engine/SqliteKeptLog), else the default.
namespace platform::analytics {

// The name to open a queue with (sqlite3_open_v2's zVfs); registered on first
// use. Null when SQLite has no default layer to build on.
const char* WalWriteVfsName();

}  // namespace platform::analytics

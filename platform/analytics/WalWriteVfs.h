#pragma once
// An SQLite file layer for the event queues: the write-ahead log gets each
// frame (a 24-byte header, then the page) in one write call instead of two,
// which is most of what a commit costs the thread that logs an event. Every
// other call goes to the default layer as it is; a header held back is
// written before anything else touches the file.
namespace platform::analytics {

// The name to open a queue with (sqlite3_open_v2's zVfs); registered on first
// use. Null when SQLite has no default layer to build on.
const char* WalWriteVfsName();

}  // namespace platform::analytics

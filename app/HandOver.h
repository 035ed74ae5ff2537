#pragma once
// Runs that need libraries the rest never load (the window, the collector's
// HTTP server) live in binaries of their own beside cubeflow; this process
// hands over to them.

// Replaces this process with the binary `binary` beside it, run with args
// (a null-terminated list, args[0] first as the binary sees it). Returns
// 1 only when it cannot, after a line on standard error: "<who>: the <what>
// binary is not installed beside cubeflow<hint>" or "<who>: cannot start
// <path>: <reason><hint>".
int HandOver(const char* binary, char** args, const char* who, const char* what, const char* hint);

#pragma once
// Whole files of outside input (settings assets, a demand file, a document
// to serve): read only when they are regular files and at most a bound in
// size, so that a device (/dev/zero), a FIFO or a huge file can neither hang
// the reader nor fill its memory.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/Result.h"

namespace engine {

// Why a read failed, for callers that treat the cases apart.
enum class FileProblem {
  Unreadable,  // not a regular file, or the system refused it
  Missing,     // no file at the path (no error worth reporting for an optional file)
  TooLarge,    // larger than the bound
};

// The text of a file, or why there is none: the error names the file ("...
// is not a regular file", "... is larger than N bytes", "cannot read ...:
// reason").
using FileText = Result<std::string, FileProblem>;

// Whether a symbolic link at the path itself is followed (a file served from
// a folder must be in it, so it refuses them).
enum class Links { Follow, Refuse };

// Reads the whole of path when it is a regular file of at most maxBytes.
// Opening never blocks (a FIFO is refused, not waited on).
FileText ReadWholeFile(const std::filesystem::path& path, std::size_t maxBytes, Links links = Links::Follow);

// Writes the file at path through write, so that a failed write (a full
// disk) or a crash leaves what was there: a regular file (or none), or the
// target of a symbolic link, is written by write into a temporary file beside
// it (whose name keeps path's extension), synced to the disk and renamed over
// it; anything else (a device, a FIFO) is handed to write as it is. A failure
// of write is answered as it came, and the temporary file goes.
Status ReplaceFile(const std::filesystem::path& path,
                   const std::function<Status(const std::filesystem::path& into)>& write);
// ReplaceFile with text as the file's bytes. The error names the file and why.
Status WriteFileReplacing(const std::filesystem::path& path, const std::string& text);
// Makes folder and the folders above it that are missing. The error is the
// reason alone, for the caller to name the folder: a symbolic link to
// nothing on the way (a drive not mounted) is said as such, where the system
// says "File exists".
Status MakeDirectories(const std::filesystem::path& folder);
// Whether WriteFileReplacing could write path (its folder, for a regular
// file or none), making and leaving nothing; the error names what is not writable.
Status CheckReplaceable(const std::filesystem::path& path);

}  // namespace engine

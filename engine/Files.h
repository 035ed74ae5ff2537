#pragma once
// Whole files of outside input (settings assets, a demand file, a document
// to serve): read only when they are regular files and at most a bound in
// size, so that a device (/dev/zero), a FIFO or a huge file can neither hang
// the reader nor fill its memory.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace engine {

// The text of a file, or why there is none.
struct [[nodiscard]] FileText {
  std::optional<std::string> text;
  // Set when text is none: names the file and says why ("... is not a
  // regular file", "... is larger than N bytes", "cannot read ...: reason").
  std::string error;
  // No file at the path (and no error is worth reporting for an optional file).
  bool missing = false;
  // The file is larger than the bound.
  bool tooLarge = false;
  explicit operator bool() const { return text.has_value(); }
};

// Whether a symbolic link at the path itself is followed (a file served from
// a folder must be in it, so it refuses them).
enum class Links { Follow, Refuse };

// Reads the whole of path when it is a regular file of at most maxBytes.
// Opening never blocks (a FIFO is refused, not waited on).
FileText ReadWholeFile(const std::filesystem::path& path, std::size_t maxBytes, Links links = Links::Follow);

}  // namespace engine

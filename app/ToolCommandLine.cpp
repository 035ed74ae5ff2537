/*
 * Reads flag values and prints messages for the tool commands. TakeResources and TakeDataDir both
 * go through TakeFlagValue and hand a failure back as a Status, leaving the printing to their
 * caller. Messages pass through TerminalText before ToolUsageError, ToolFailed or PrintLine writes
 * them, while usage texts go out unchanged.
 */
#include "app/ToolCommandLine.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

int ToolUsageError(const char* command, const char* usage, const std::string& message) {
  std::fprintf(stderr, "cubeflow %s: %s\n\n%s", command, TerminalText(message, true).c_str(), usage);
  return 2;
}

bool PrintedHelp(const std::string& arg, const char* usage) {
  if (arg != "--help" && arg != "-h") return false;
  std::fputs(usage, stdout);
  return true;
}

int ToolFailed(const char* tool, const std::string& command, const std::string& message) {
  std::fprintf(stderr, "cubeflow %s %s: %s\n", tool, command.c_str(), TerminalText(message, true).c_str());
  return 1;
}

std::string TerminalText(std::string_view text, bool keepLineEnds) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const bool c1 = c == 0xc2 && next >= 0x80 && next <= 0x9f;  // U+0080 to U+009F in UTF-8
    // A carriage return counts only right before a newline; alone it would send the cursor back
    // over the line.
    const bool lineEnd = c == '\n' || c == '\t' || (c == '\r' && next == '\n');
    const bool control = (c < 0x20 && !(keepLineEnds && lineEnd)) || c == 0x7f;
    if (!c1 && !control) {
      out += static_cast<char>(c);
      continue;
    }
    // As JSON writes it, so that a line of JSON stays JSON.
    const unsigned code = c1 ? next : c;
    out += "\\u00";
    out += kHex[code >> 4];
    out += kHex[code & 0x0f];
    if (c1) ++i;
  }
  return out;
}

void PrintLine(std::string text) {
  text = TerminalText(text, true);
  if (text.empty() || text.back() != '\n') text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

engine::Status TakeFlagValue(int argc, char** argv, int& i, const char* flag, const char* what,
                             std::optional<std::string>& value) {
  // i moves only on success and then rests on the value, so stepping to the next argument is left
  // to the caller.
  if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) return engine::Failure(std::string(flag) + " needs " + what);
  if (value) return engine::Failure(std::string(flag) + " is given twice");
  value = argv[++i];
  return {};
}

engine::Status CheckResources(const std::string& dir) {
  std::error_code ec;
  // The error_code overload answers false instead of throwing, so a path that cannot be examined
  // is also reported as no folder.
  if (std::filesystem::is_directory(dir, ec)) return {};
  return engine::Failure("--resources: no folder at '" + dir + "'");
}

engine::Status TakeResources(int argc, char** argv, int& i, std::optional<std::string>& resources) {
  if (engine::Status taken = TakeFlagValue(argc, argv, i, "--resources", "a folder", resources); !taken) return taken;
  return CheckResources(*resources);
}

engine::Status TakeDataDir(int argc, char** argv, int& i, std::optional<std::string>& dataDir) {
  return TakeFlagValue(argc, argv, i, "--data-dir", "a folder", dataDir);
}

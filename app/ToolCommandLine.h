#pragma once
// What the tool commands (cubeflow NAME ...) share on their command lines.
#include <optional>
#include <string>
#include <string_view>

#include "engine/Result.h"

// Writes "cubeflow NAME: message" and the command's usage to stderr; answers 2.
int ToolUsageError(const char* command, const char* usage, const std::string& message);

// Whether arg asks for help (--help or -h); if so the usage goes to stdout.
bool PrintedHelp(const std::string& arg, const char* usage);

// Writes "cubeflow TOOL COMMAND: message" to stderr; answers 1.
int ToolFailed(const char* tool, const std::string& command, const std::string& message);

// text as a terminal shows it and does nothing else: control characters
// (C0 but line ends, CR LF among them, and tabs when keepLineEnds; DEL; C1)
// written as \u00NN, as JSON writes them, so that text from a server or a
// store can neither move the cursor, retitle the window nor fake a line of
// the output.
std::string TerminalText(std::string_view text, bool keepLineEnds);

// Writes text (as TerminalText with its line ends) and a line end (unless it
// has one) to stdout in one write, so that lines from a server's threads
// never mix.
void PrintLine(std::string text);

// The flag at argv[i] with its value: takes the value into value and moves i
// past it. Fails ("FLAG needs WHAT", "FLAG is given twice") when the value is
// missing or empty or the flag came before.
engine::Status TakeFlagValue(int argc, char** argv, int& i, const char* flag, const char* what,
                             std::optional<std::string>& value);

// Whether dir is a folder of settings assets; the failure is worded as the
// headless run words it ("--resources: no folder at 'DIR'").
engine::Status CheckResources(const std::string& dir);

// "--resources DIR" at argv[i], as TakeFlagValue, and the folder must exist.
engine::Status TakeResources(int argc, char** argv, int& i, std::optional<std::string>& resources);

// "--data-dir DIR" at argv[i], as TakeFlagValue.
engine::Status TakeDataDir(int argc, char** argv, int& i, std::optional<std::string>& dataDir);

/*
 * Sorts the command's words into a mode, a key and a text, then makes a single cipher call and
 * prints its result. The words are checked first, so a misplaced or repeated word is refused
 * before the key file or standard input is opened. The key file is read next and standard input
 * last, only when no TEXT was given. From there on a failure answers 1 with a line on standard
 * error.
 */
#include "app/CryptCommand.h"
#include "app/ToolCommandLine.h"

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "engine/Files.h"
#include "sdk/utils/Crypt.h"

namespace {

constexpr const char* kUsage =
    "usage: cubeflow crypt encrypt|decrypt --key KEY|--key-file FILE [TEXT]\n"
    "\n"
    "Enciphers TEXT into Base64, or deciphers Base64 TEXT, with the SDK's string cipher.\n"
    "Without TEXT it reads standard input (without its final line break).\n"
    "  --key KEY        the key (not empty); other users of the machine see it in the process list\n"
    "  --key-file FILE  the key is the file's text, without its final line break\n";

// A key file holds one short line; anything larger is not a key file.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
// The cipher is for short texts; standard input beyond this is refused.
constexpr std::size_t kMaxTextBytes = 1024 * 1024;

int UsageError(const std::string& message) { return ToolUsageError("crypt", kUsage, message); }

std::string WithoutFinalLineBreak(std::string text) {
  // The order matters: once the line feed is gone, a carriage return before it is last and goes
  // too. At most one line break goes, so blank lines before it stay.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// Standard input to its end, or none when it holds more than kMaxTextBytes.
std::optional<std::string> ReadStandardInput() {
  std::string text;
  char chunk[4096];
  // A read that meets the end before filling the chunk fails but still leaves bytes, so gcount
  // keeps the last part: 5000 bytes arrive as 4096 and then 904.
  while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
    if (text.size() > kMaxTextBytes) return std::nullopt;
  }
  return WithoutFinalLineBreak(std::move(text));
}

}  // namespace

int RunCryptCommand(int argc, char** argv) {
  std::optional<std::string> mode, key, keyFile, text;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (PrintedHelp(arg, kUsage)) return 0;
    if (arg == "--key" || arg == "--key-file") {
      if (i + 1 >= argc || !argv[i + 1]) return UsageError(arg + (arg == "--key" ? " needs a key" : " needs a file"));
      // One test for both flags, so --key together with --key-file is refused as well.
      if (key || keyFile) return UsageError("the key is given twice");
      (arg == "--key" ? key : keyFile) = argv[++i];
    } else if (!mode) {
      if (arg != "encrypt" && arg != "decrypt") return UsageError("unknown command " + arg);
      mode = arg;
    } else if (!text && (arg.empty() || arg[0] != '-')) {
      // A text that starts with a dash falls through to the refusal below and has to come through
      // standard input. An empty TEXT counts as given.
      text = arg;
    } else {
      return UsageError("unexpected argument " + arg);
    }
  }
  if (!mode) return UsageError("encrypt or decrypt?");
  if (keyFile) {
    const engine::FileText read = engine::ReadWholeFile(*keyFile, kMaxKeyFileBytes);
    if (!read) {
      std::fprintf(stderr, "cubeflow crypt: %s\n", read.Error().c_str());
      return 1;
    }
    key = WithoutFinalLineBreak(*read);
    if (key->empty()) {
      std::fprintf(stderr, "cubeflow crypt: the key file %s is empty\n", keyFile->c_str());
      return 1;
    }
  }
  if (!key || key->empty()) return UsageError("a key is needed: --key KEY or --key-file FILE");
  if (!text) {
    text = ReadStandardInput();
    if (!text) {
      std::fprintf(stderr, "cubeflow crypt: standard input holds more than %zu bytes; the cipher is for short texts\n",
                   kMaxTextBytes);
      return 1;
    }
  }

  std::optional<std::string> result;
  try {
    // The loop let only encrypt and decrypt into mode, so anything but encrypt means decrypt here.
    result = *mode == "encrypt" ? KestruneSDK::Crypt::Encrypt(*text, *key) : KestruneSDK::Crypt::Decrypt(*text, *key);
  } catch (const KestruneSDK::CryptError& error) {
    std::fprintf(stderr, "cubeflow crypt: %s\n", error.what());
    return 1;
  }
  if (!result) {
    std::fputs("cubeflow crypt: nothing to decipher: the text is empty\n", stderr);
    return 1;
  }
  std::fwrite(result->data(), 1, result->size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

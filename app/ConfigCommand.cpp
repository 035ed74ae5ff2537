/*
 * Runs one configuration command: a client request to a configuration server, a self-check of the
 * local tokens, or a local configuration server. Parse splits the line into words and flag values,
 * which RunConfigCommand keeps in a CommandLine and passes to the chosen function. Before that it
 * applies --resources and --server, settings for the whole process that the commands then rely on
 * without seeing the flags. Fetch, Validate, Version and TestDevices go through Request, Check
 * reads the token asset, and Serve blocks until a stop signal. Each function checks its own number
 * of operands and returns the exit code.
 */
#include "app/ConfigCommand.h"
#include "app/StopSignals.h"
#include "app/ToolCommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Files.h"
#include "engine/Json.h"
#include "engine/SettingsAssets.h"
#include "platform/configserver/ConfigServer.h"
#include "sdk/config/ConfigServerSettings.h"
#include "sdk/common/Networks.h"
#include "sdk/ads/SDKTools.h"
#include "sdk/common/SettingsSDK.h"
#include "sdk/config/JsonStringAsset.h"
#include "sdk/config/KestruneIDChecker.h"
#include "sdk/config/KestruneIDSettings.h"
#include "sdk/config/Request.h"
#include "sdk/config/TokenInformation.h"

namespace {

namespace fs = std::filesystem;
using IDCheckerInternalKestrune::Json;
using IDCheckerInternalKestrune::KestruneIDSettings;
using IDCheckerInternalKestrune::Request;
using IDCheckerInternalKestrune::RequestError;
using IDCheckerInternalKestrune::TokenInformation;
using Kestrune::IDChecker::KestruneIDChecker;
using Kestrune::IDChecker::TokenType;

constexpr const char* kUsage =
    "usage: cubeflow config [--server URL] [--resources DIR] COMMAND ...\n"
    "\n"
    "  fetch BUNDLE [--out FILE]   fetch BUNDLE's configuration document and store it in the\n"
    "                              token asset (resources/KestruneIDSettings.json), or in FILE\n"
    "  validate FILE               ask the server whether the document in FILE is valid (FILE may\n"
    "                              also be a token asset); exits with 1 when it is not\n"
    "  version BUNDLE PLATFORM     the next build version of BUNDLE on PLATFORM\n"
    "  test-devices                the server's test-device list\n"
    "  check                       the SDK self-check and the tokens of the token asset\n"
    "  serve --dir DIR [--port N] [--host ADDR]\n"
    "                              a local configuration server for the documents DIR/<bundle>.json,\n"
    "                              DIR/testdevices.txt and versions in DIR/versions.db\n"
    "                              (default 127.0.0.1:8765; --port 0 takes any free port)\n"
    "\n"
    "  --server URL     the configuration server (default: \"server address\" in resources/ConfigServer.json)\n"
    "  --resources DIR  the settings assets folder (default: resources/ beside the binary)\n"
    "\n"
    "Exit codes: 0 done, 1 the server or the input said no, 2 wrong command line.\n";

int UsageError(const std::string& message) { return ToolUsageError("config", kUsage, message); }

int Failed(const std::string& command, const std::string& message) { return ToolFailed("config", command, message); }

// What Parse makes of the line: "version app ios --server URL" gives the words version, app and
// ios, and one value under "--server", dashes included. words[0] may be read once RunConfigCommand
// has found the list not empty.
struct CommandLine {
  std::vector<std::string> words;             // the command and its operands
  std::map<std::string, std::string> values;  // --flag VALUE
  bool help = false;                          // --help or -h, anywhere
};

// Parse takes the next word as the value of these flags. A new flag needs a place here and in the
// row of its command in RunConfigCommand; missing here, it is refused as an unknown option.
constexpr const char* kValueFlags[] = {"--server", "--resources", "--out", "--dir", "--port", "--host"};

// Flags may stand anywhere; fails when the line is malformed.
engine::Status Parse(int argc, char** argv, CommandLine& line) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    const bool takesValue = std::find(std::begin(kValueFlags), std::end(kValueFlags), arg) != std::end(kValueFlags);
    if (takesValue) {
      // An empty value counts as missing. One that begins with a dash is accepted, so "--out -x"
      // names the file "-x".
      if (i + 1 >= argc || !argv[i + 1] || !*argv[i + 1]) return engine::Failure(arg + " needs a value");
      // emplace leaves an existing entry alone and reports false, which is how a repeated flag is
      // noticed.
      if (!line.values.emplace(arg, argv[++i]).second) return engine::Failure(arg + " is given twice");
    } else if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this; the caller decides what to do about help.
      line.help = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // The length test above lets a lone "-" through as a plain word, and an empty argument
      // becomes a word as well.
      return engine::Failure("unknown option " + arg);
    } else {
      line.words.push_back(arg);
    }
  }
  return {};
}

// The flags the command takes besides --server and --resources.
engine::Status OnlyFlags(const CommandLine& line, std::vector<std::string> allowed) {
  // allowed is a copy of the command's own list, so the two flags that go with all commands can be
  // added to it here.
  allowed.insert(allowed.end(), {"--server", "--resources"});
  for (const auto& [flag, value] : line.values) {
    // "version app ios --out f" stops here with "--out does not go with version". The message
    // reads words[0], so the caller must have made sure there is a command.
    if (std::find(allowed.begin(), allowed.end(), flag) == allowed.end()) {
      return engine::Failure(flag + " does not go with " + line.words[0]);
    }
  }
  return {};
}

// The most of a document to validate.
constexpr std::size_t kMaxDocumentBytes = 8 << 20;

// Joins the names as "first, second" in the order of Data; an empty list gives "none", so the
// messages never show an empty pair of brackets.
std::string PlatformList(const TokenInformation& information) {
  std::string list;
  for (const auto& entry : information.Data) list += (list.empty() ? "" : ", ") + entry.PlatformName;
  return list.empty() ? "none" : list;
}

int Fetch(const CommandLine& line) {
  if (line.words.size() != 2) return UsageError("fetch takes one BUNDLE");
  const std::string& bundle = line.words[1];
  const auto fetched = Request::FetchTokens(bundle);
  // Two kinds of failure get different messages: here the request itself failed, below the server
  // did answer but its document holds no tokens. Both return before anything is written by this
  // function.
  if (!fetched && fetched.FailureKind() == Request::FetchProblem::Request) return Failed("fetch", fetched.Error());
  if (!fetched) {
    return Failed("fetch", "the server's document for " + bundle + " carries no tokens: " + fetched.Error() +
                               "; nothing written");
  }
  const std::shared_ptr<TokenInformation>& information = *fetched;
  fs::path written;
  if (const auto out = line.values.find("--out"); out != line.values.end()) {
    written = out->second;
    // With --out the document text goes to that file, and Save is not called.
    const engine::Status stored = engine::WriteFileReplacing(written, information->JSON);
    if (!stored) return Failed("fetch", stored.Error());
  } else {
    // The fetched text is what the settings hold now.
    const engine::Status saved = KestruneIDSettings::Instance().Save();
    if (!saved) return Failed("fetch", saved.Error());
    // Serves the closing message, which names the file that was written in either case.
    written = engine::ResourcesDirectory() / (std::string(KestruneIDSettings::AssetName) + ".json");
  }
  PrintLine("stored the configuration of " + bundle + " (platforms: " + PlatformList(*information) + ") in " +
        written.string());
  return 0;
}

int Validate(const CommandLine& line) {
  if (line.words.size() != 2) return UsageError("validate takes one FILE");
  // The limit is 8 << 20, that is 8388608 bytes.
  const engine::FileText read = engine::ReadWholeFile(line.words[1], kMaxDocumentBytes);
  if (!read) return Failed("validate", read.Error());
  const std::string& text = *read;
  std::string document = text;
  // A token asset carries the document under "JsonString".
  if (const Json file = engine::ParseJson<Json>(text); file.is_object() && file.contains("JsonString")) {
    const Json& inner = file["JsonString"];
    // A string is unwrapped and anything else is written out as JSON: both {"JsonString":
    // "{\"a\":1}"} and {"JsonString": {"a":1}} send the inner object, not the wrapper.
    document = inner.is_string() ? inner.get<std::string>() : engine::ToJsonText(inner);
  }
  const engine::Result<std::string> validated = Request::ValidationAnswer(document);
  if (!validated) return Failed("validate", validated.Error());
  const std::string& answer = *validated;
  if (answer.empty()) return Failed("validate", "the configuration server's answer is empty");
  // The result has two layers: no value means that the answer could not be read as a verdict,
  // while a value of false means that the document is not valid.
  const auto result = Request::ValidationResult(answer);
  // Quotes at most the first 200 characters, so a long error page does not fill the terminal.
  if (!result) return Failed("validate", "the server's answer is not a verdict: " + answer.substr(0, 200));
  std::string report = *result ? "valid" : "not valid";
  // contains answers false for anything but an object, so an answer in another form just adds no
  // error lines. The verdict is already settled and does not depend on this list.
  if (const Json parsed = engine::ParseJson<Json>(answer); parsed.contains("errors") && parsed["errors"].is_array()) {
    for (const Json& error : parsed["errors"]) {
      report += "\n  " + (error.is_string() ? error.get<std::string>() : engine::ToJsonText(error));
    }
  }
  PrintLine(report);
  return *result ? 0 : 1;
}

int Version(const CommandLine& line) {
  if (line.words.size() != 3) return UsageError("version takes BUNDLE and PLATFORM");
  try {
    // This call reports failure by throwing, unlike FetchTokens and ValidationAnswer, which return
    // a result; the catch turns it into the usual message and exit code.
    PrintLine(std::to_string(Request::GetCurrentBuildVersion(line.words[1], line.words[2])));
  } catch (const RequestError& error) {
    return Failed("version", error.what());
  }
  return 0;
}

int TestDevices(const CommandLine& line) {
  if (line.words.size() != 1) return UsageError("test-devices takes no operands");
  try {
    PrintLine(Request::Get_TestDevices());
  } catch (const RequestError& error) {
    return Failed("test-devices", error.what());
  }
  return 0;
}

// The tokens the SDK reads at run time, and what for.
std::vector<std::pair<std::string, std::string>> TokensInUse() {
  // Pairs of token name and use, in the order in which Check prints them. The names derived from
  // the ad queues are added behind these.
  std::vector<std::pair<std::string, std::string>> tokens = {
      {Kestrune::IDChecker::TokenName(TokenType::Mopub_interstitial), "interstitial ad unit"},
      {Kestrune::IDChecker::TokenName(TokenType::Mopub_rewarded), "rewarded-video ad unit"},
      {Kestrune::IDChecker::TokenName(TokenType::Amplitude), "product-analytics API key"},
      {Kestrune::IDChecker::TokenName(TokenType::Amplitude_platform), "product-analytics API key, wins over amplitude"},
      {Kestrune::IDChecker::TokenName(TokenType::Admob_app_id), "checked by validation"},
  };
  using Kestrune::SettingsSDK;
  const std::pair<const std::vector<Kestrune::AdNetwork>*, const char*> queues[] = {
      {SettingsSDK::GetInterstitialToInitList(), "_interstitial"},
      {SettingsSDK::GetRewardedToInitList(), "_rewarded"},
      {SettingsSDK::GetBannerToInitList(), "_banner"},
  };
  for (const auto& [list, suffix] : queues) {
    // A queue without a list adds no tokens.
    if (!list) continue;
    for (Kestrune::AdNetwork network : *list) {
      std::string name = Kestrune::ToString(network);
      // The lambda takes an unsigned char because tolower is undefined for negative values, which
      // a plain char can hold.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      name += suffix;
      const auto known = std::find_if(tokens.begin(), tokens.end(), [&name](const auto& t) { return t.first == name; });
      // suffix + 1 skips the underscore. A network written as Abc in the rewarded list gives the
      // token "abc_rewarded" and the use "puts Abc in the rewarded queue".
      const std::string use = std::string("puts ") + Kestrune::ToString(network) + " in the " + (suffix + 1) + " queue";
      if (known == tokens.end()) {
        tokens.emplace_back(name, use);
      } else {
        // A name that is already listed gets the second use added behind a semicolon, so it keeps
        // one row and is counted once when missing.
        known->second += "; " + use;
      }
    }
  }
  return tokens;
}

int Check(const CommandLine& line) {
  if (line.words.size() != 1) return UsageError("check takes no operands");
  const Json structure = KestruneSDK::SDKTools::CheckSdkStructure();
  // An answer without "isPassed" counts as failed.
  const bool passed = structure.value("isPassed", false);
  std::string report = std::string("SDK structure: ") + (passed ? "passed" : "failed: " + structure.value("error", ""));
  const fs::path asset = engine::ResourcesDirectory() / (std::string(KestruneIDSettings::AssetName) + ".json");
  // Storage is cleared and filled again, so the tokens below come from the asset as it is now.
  // CurrentInstance must be read after this, and is null when the asset gave no tokens.
  KestruneIDChecker::ResetLocalTokenStorage();
  KestruneIDChecker::InitializeLocalTokenStorage();
  const auto& information = TokenInformation::CurrentInstance;
  if (!information) {
    // The structure result is printed before the failure, or it would be lost with the early
    // return.
    PrintLine(report);
    return Failed("check", "the token asset " + asset.string() + " carries no tokens (the error is logged above)");
  }
  report += "\ntoken asset: " + asset.string() + " (platforms: " + PlatformList(*information) + ")";
  const auto* entry = TokenInformation::GetBundleData();
  // The text follows the order in which tokens are looked up: the entry for this platform, then
  // the global params. " of BUNDLE" is left out when the entry names no bundle.
  report += entry ? "\n  this build reads the " + entry->PlatformName + " entry" +
                        (entry->Bundle.empty() ? "" : " of " + entry->Bundle) + ", then the global params"
                  : "\n  no " + IDCheckerInternalKestrune::BundleData::CurrentPlatform() + " entry: only the global params";
  int missing = 0;
  for (const auto& [name, use] : TokensInUse()) {
    // A token that is there but empty counts as missing.
    const bool present = !KestruneIDChecker::GetTokenByName(name).empty();
    missing += present ? 0 : 1;
    char row[256];
    // The name is padded to 20 characters and the state to 8, so the uses line up; a longer name
    // pushes its row to the right. snprintf cuts a row at 255 characters instead of writing past
    // the buffer.
    std::snprintf(row, sizeof row, "\n  %-20s %-8s %s", name.c_str(), present ? "present" : "missing", use.c_str());
    report += row;
  }
  report += "\n" + std::to_string(missing) + " of the tokens in use missing";
  PrintLine(report);
  // The exit code follows the structure check alone: with the structure passed and 3 tokens
  // missing, the report says so and the answer is still 0.
  return passed ? 0 : 1;
}

int Serve(const CommandLine& line) {
  if (line.words.size() != 1) return UsageError("serve takes no operands");
  const auto dir = line.values.find("--dir");
  if (dir == line.values.end()) return UsageError("serve needs --dir DIR");
  platform::configserver::ServerOptions options;
  options.dir = dir->second;
  options.port = IDCheckerInternalKestrune::kDefaultPort;
  if (const auto port = line.values.find("--port"); port != line.values.end()) {
    const std::string& text = port->second;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), options.port);
    // The whole text must be a number in range: "8765a" fails because ptr stops at the a, "70000"
    // fails the upper bound, and "0" passes and lets the system choose a port.
    if (ec != std::errc() || ptr != text.data() + text.size() || options.port < 0 || options.port > 65535) {
      return UsageError("--port takes a number from 0 to 65535");
    }
  }
  if (const auto host = line.values.find("--host"); host != line.values.end()) options.host = host->second;
  // serve needs the salt from these settings, so settings that cannot be loaded end it before
  // anything listens.
  const auto settings = IDCheckerInternalKestrune::LoadConfigServerSettings();
  if (!settings) return Failed("serve", settings.Error());
  options.salt = settings->salt;
  options.onRequest = [](const std::string& request) { PrintLine(request); };

  // Ctrl-C, SIGTERM and SIGHUP end the server on this thread.
  StopSignals::Block();

  // Follows Block so that threads started by the server inherit the blocked signals. options is
  // moved away here, which is why the message below takes the directory from the command line.
  auto created = platform::configserver::ConfigServer::Create(std::move(options));
  if (!created) return Failed("serve", created.Error());
  const std::unique_ptr<platform::configserver::ConfigServer> server = std::move(created).Value();
  // A failed start, such as a port already taken, returns here without waiting for a signal.
  if (const engine::Status started = server->Start(); !started) return Failed("serve", started.Error());
  PrintLine("configuration server on " + server->Url() + " for " + dir->second + "; Ctrl-C stops it");
  StopSignals::WaitBlocked();
  // Reached once a stop signal has ended the wait; the server shuts down before the last line is
  // printed.
  server->Stop();
  PrintLine("stopped");
  return 0;
}

}  // namespace

int RunConfigCommand(int argc, char** argv) {
  CommandLine line;
  // The result is kept and not acted on yet, because help is looked at first.
  const engine::Status parsed = Parse(argc, argv, line);
  // --help is answered whatever else the line holds, for every command.
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parsed) return UsageError(parsed.Error());
  if (line.words.empty()) return UsageError("which command?");
  // The folder is checked before it is set, and set before any command runs, since commands read
  // their settings from it.
  if (const auto resources = line.values.find("--resources"); resources != line.values.end()) {
    if (const engine::Status found = CheckResources(resources->second); !found) return UsageError(found.Error());
    engine::SetResourcesDirectory(resources->second);
  }
  // Without this flag the address is left to the settings.
  if (const auto server = line.values.find("--server"); server != line.values.end()) {
    Request::SetServerAddress(server->second);
  }
  const std::string& command = line.words[0];
  // One row for each command: its name, its function and the flags it takes besides the common
  // two. A new command needs a row here and its lines in kUsage.
  const struct {
    const char* name;
    int (*run)(const CommandLine&);
    std::vector<std::string> flags;
  } commands[] = {
      {"fetch", Fetch, {"--out"}},
      {"validate", Validate, {}},
      {"version", Version, {}},
      {"test-devices", TestDevices, {}},
      {"check", Check, {}},
      {"serve", Serve, {"--dir", "--port", "--host"}},
  };
  for (const auto& c : commands) {
    if (command != c.name) continue;
    // Checked before the function runs, so a misplaced flag is a usage error and no request goes
    // out.
    if (const engine::Status flags = OnlyFlags(line, c.flags); !flags) return UsageError(flags.Error());
    return c.run(line);
  }
  return UsageError("unknown command " + command);
}

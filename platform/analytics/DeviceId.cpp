/*
 * Makes random ids and keeps each in a file of its own, so that later runs find the same one.
 * Loading tries the file first and makes a new id when that gives none. The caller owns the random
 * generator, and it is drawn from only when an id is made.
 */
#include "platform/analytics/DeviceId.h"

#include <algorithm>
#include <cctype>

#include "engine/Files.h"
#include "engine/Log.h"

namespace platform::analytics {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "analytics-device-id";

bool WellFormed(const std::string& id) {
  return !id.empty() && id.size() <= 64 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace

void AppendRandomId(std::string& out, std::mt19937_64& random) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t high = random();
  const std::uint64_t low = random();
  char id[36];
  char* next = id;
  for (int i = 0; i < 32; ++i) {
    // The first 16 digits come from high and the rest from low, topmost four bits first: digit 0
    // shifts by 60, digit 15 by 0.
    const std::uint64_t word = i < 16 ? high : low;
    int digit = static_cast<int>((word >> ((15 - i % 16) * 4)) & 0xf);
    if (i == 12) digit = 4;                    // version
    // Keeps the two low bits and sets the top one, giving 8, 9, a or b: 0xe becomes 0x2, then a.
    if (i == 16) digit = 8 | (digit & 0x3);    // variant
    if (i == 8 || i == 12 || i == 16 || i == 20) *next++ = '-';
    *next++ = kHex[digit];
  }
  out.append(id, sizeof id);
}

std::string RandomId(std::mt19937_64& random) {
  std::string id;
  AppendRandomId(id, random);
  return id;
}

std::optional<std::string> ReadDeviceId(const fs::path& dataDir) { return ReadStoredId(dataDir / kFileName); }

std::string LoadOrCreateDeviceId(const fs::path& dataDir, std::mt19937_64& random) {
  return LoadOrCreateStoredId(dataDir / kFileName, random, "ProductAnalytics");
}

std::optional<std::string> ReadStoredId(const fs::path& file) {
  // An id is a few dozen characters; anything larger is not one.
  constexpr std::size_t kMaxIdFileBytes = 4096;
  engine::FileText read = engine::ReadWholeFile(file, kMaxIdFileBytes);
  if (!read) return std::nullopt;
  std::string text = std::move(read).Value();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  if (!WellFormed(text)) return std::nullopt;
  return text;
}

std::string LoadOrCreateStoredId(const fs::path& file, std::mt19937_64& random, const std::string& owner) {
  // A missing, unreadable or malformed file all count as no id, and the write below then replaces
  // what was there. The newline it adds is trimmed again on reading.
  if (auto stored = ReadStoredId(file)) return *stored;
  const std::string id = RandomId(random);
  if (const engine::Status stored = engine::WriteFileReplacing(file, id + "\n"); !stored) {
    engine::Log::Warning(owner + ": cannot store the id (" + stored.Error() + "); a new one is used for this run");
  }
  return id;
}

}  // namespace platform::analytics

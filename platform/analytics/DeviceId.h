#pragma once
// The device id of the analytics client: a random id made once and kept in a
// file of the data directory.
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace platform::analytics {

// 32 random hexadecimal digits in the 8-4-4-4-12 layout of a version 4 UUID.
std::string RandomId(std::mt19937_64& random);
// The same id appended to out.
void AppendRandomId(std::string& out, std::mt19937_64& random);

// The id stored in dataDir, if there is a well-formed one.
std::optional<std::string> ReadDeviceId(const std::filesystem::path& dataDir);

// The stored id, or a new one made with random and stored. When it cannot be
// stored the new id serves this run only (with a warning).
std::string LoadOrCreateDeviceId(const std::filesystem::path& dataDir, std::mt19937_64& random);

// The same for any id kept alone in a file; `owner` names who warns.
std::optional<std::string> ReadStoredId(const std::filesystem::path& file);
std::string LoadOrCreateStoredId(const std::filesystem::path& file, std::mt19937_64& random, const std::string& owner);

}  // namespace platform::analytics

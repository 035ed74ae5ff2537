#pragma once
// The signature of a configuration-server request, shared by the client and
// the local server: two headers, "param" with the request time and "token"
// with the SHA-1 of salt + param + the signed value. Safe from any thread.
#include <cstdint>
#include <string>

#include "engine/Clock.h"

namespace IDCheckerInternalKestrune {

inline constexpr const char* kParamHeader = "param";
inline constexpr const char* kTokenHeader = "token";

inline constexpr std::int64_t kTicksPerSecond = 10'000'000;
// 1970-01-01 in 100 ns ticks since 0001-01-01.
inline constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;

// The clock's local time as 100 ns ticks since 0001-01-01 00:00:00.
std::int64_t LocalTicks(const engine::WallClock& clock);

// SHA-1 of the UTF-8 bytes of salt, param and value joined without
// separators, as 40 lowercase hexadecimal characters.
std::string SignatureToken(const std::string& salt, const std::string& param, const std::string& value);

// Compares two tokens in time that does not depend on where they differ.
bool SameToken(const std::string& a, const std::string& b);

}  // namespace IDCheckerInternalKestrune

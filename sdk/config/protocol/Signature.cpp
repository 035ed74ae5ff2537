/*
 * Computes what a signed request carries: the local time in ticks and the SHA-1 token. Both token
 * functions get their primitives from engine::crypto::Crypto() and throw std::runtime_error when
 * it reports a failure.
 */
#include "sdk/config/protocol/Signature.h"

#include <chrono>
#include <stdexcept>

#include "engine/CryptoLibrary.h"

namespace IDCheckerInternalKestrune {

std::int64_t LocalTicks(const engine::WallClock& clock) {
  const auto now = clock.UtcNow();
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // Nanoseconds become 100 ns ticks. One second after the epoch at an offset of 3600 s gives
  // 621355968000000000 + 10000000 + 36000000000 = 621356004010000000.
  return kUnixEpochTicks + sinceEpoch / 100 + clock.LocalOffsetSeconds(now) * kTicksPerSecond;
}

std::string SignatureToken(const std::string& salt, const std::string& param, const std::string& value) {
  const engine::Result<const engine::crypto::CryptoApi*> loaded = engine::crypto::Crypto();
  if (!loaded) throw std::runtime_error("SHA-1 is not available: " + loaded.Error());
  const engine::crypto::CryptoApi* crypto = *loaded;
  std::string joined = salt + param + value;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (crypto->digest(joined.data(), joined.size(), digest, &length, crypto->sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3f becomes "3f".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  crypto->cleanse(joined.data(), joined.size());
  return hex;
}

bool SameToken(const std::string& a, const std::string& b) {
  // Unequal lengths answer false before the library is asked for, and the comparison below needs
  // equal sizes.
  if (a.size() != b.size()) return false;
  const engine::Result<const engine::crypto::CryptoApi*> crypto = engine::crypto::Crypto();
  if (!crypto) throw std::runtime_error("cannot compare tokens: " + crypto.Error());
  return (*crypto)->memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace IDCheckerInternalKestrune

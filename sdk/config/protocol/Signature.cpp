#include "sdk/config/protocol/Signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <stdexcept>

namespace IDCheckerInternalKestrune {

std::int64_t LocalTicks(const engine::WallClock& clock) {
  const auto now = clock.UtcNow();
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return kUnixEpochTicks + sinceEpoch / 100 + clock.LocalOffsetSeconds(now) * kTicksPerSecond;
}

std::string SignatureToken(const std::string& salt, const std::string& param, const std::string& value) {
  std::string joined = salt + param + value;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  OPENSSL_cleanse(joined.data(), joined.size());
  return hex;
}

bool SameToken(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace IDCheckerInternalKestrune

// Cipher input of any shape: deciphering refuses it or answers text, and a
// deciphered text enciphers and deciphers back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/utils/Crypt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)KestruneSDK::Crypt::Decrypt(text, "fuzz key");
  } catch (const KestruneSDK::CryptError&) {
  }
  const std::string key = text.empty() ? "k" : text;
  const auto enciphered = KestruneSDK::Crypt::Encrypt(text, key);
  if (!enciphered) std::abort();
  // Bytes that are not UTF-8 come back replaced; what comes back is kept.
  const auto back = KestruneSDK::Crypt::Decrypt(*enciphered, key);
  if (!back) std::abort();
  if (KestruneSDK::Crypt::Decrypt(*KestruneSDK::Crypt::Encrypt(*back, key), key) != back) std::abort();
  return 0;
}

// Cipher input of any shape: deciphering refuses it or answers text, and a
// deciphered text enciphers and deciphers back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sdk/utils/Crypt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)KestruneSDK::Crypt::Decrypt(text, "fuzz key");
  } catch (const KestruneSDK::CryptError&) {
  }
  const std::string key = text.empty() ? "k" : text;
  const auto enciphered = KestruneSDK::Crypt::Encrypt(text, key);
  FUZZ_CHECK(enciphered);
  // Bytes that are not UTF-8 come back replaced; what comes back is kept.
  const auto back = KestruneSDK::Crypt::Decrypt(*enciphered, key);
  FUZZ_CHECK(back);
  FUZZ_CHECK(KestruneSDK::Crypt::Decrypt(*KestruneSDK::Crypt::Encrypt(*back, key), key) == back);
  return 0;
}

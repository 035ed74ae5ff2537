#pragma once
// A symmetric cipher for short texts with a caller's key, in the SDK's fixed
// format: key material = MD5 of the key's UTF-8 bytes, two-key Triple DES in
// ECB mode with PKCS#7 padding, standard Base64 with padding. The format is
// weak (MD5 key derivation, no salt, ECB shows equal blocks, no integrity
// check); it is kept because texts enciphered elsewhere must decipher here.
// Safe from any thread: nothing is kept between calls.
#include <optional>
#include <stdexcept>
#include <string>

namespace KestruneSDK {

// Decrypt's input is not Base64, not whole blocks, or its padding is wrong.
class CryptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Crypt {
 public:
  Crypt() = delete;

  // Base64 text; none when _key is empty.
  static std::optional<std::string> Encrypt(const std::string& value, const std::string& _key);
  // The text; none when _key or value is empty. Throws CryptError for input
  // that does not decipher; bytes that are not UTF-8 come back as U+FFFD.
  static std::optional<std::string> Decrypt(const std::string& value, const std::string& _key);
};

}  // namespace KestruneSDK

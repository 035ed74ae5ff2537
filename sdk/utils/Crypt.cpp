/*
 * Turns a text into Base64 cipher text and back. Encrypt passes the bytes through Run and encodes
 * the result; Decrypt decodes, checks for whole blocks, calls Run and makes the outcome valid
 * UTF-8. Both directions share Run, which derives the key, owns the cipher context and turns
 * libcrypto failures into CryptError.
 */
#include "sdk/utils/Crypt.h"

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/CryptoLibrary.h"

namespace KestruneSDK {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const std::vector<unsigned char>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t left = bytes.size() - i;
    // Packs up to three bytes into 24 bits, with zeros for missing ones, then cuts them into four
    // 6-bit indexes. The single byte 0x4D gives 0x4D0000, indexes 19 and 16, and the text "TQ==".
    const unsigned n = (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Standard Base64 with padding, strictly: whole quads, '=' only at the end.
std::vector<unsigned char> Base64Decode(std::string_view text) {
  static const std::array<int, 256> values = [] {
    std::array<int, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
  }();
  if (text.size() % 4 != 0) throw CryptError("the text is not Base64: its length is not a multiple of 4");
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    unsigned n = 0;
    for (size_t j = 0; j < 4; ++j) {
      const unsigned char c = static_cast<unsigned char>(text[i + j]);
      // Padding is accepted only in the last two places of the last quad. Shifting by 6 keeps the
      // earlier bits in position, so "TQ==" again gives 0x4D0000.
      if (c == '=' && last && j >= 2) {
        ++padding;
        n <<= 6;
        continue;
      }
      // Once padding has begun, any other character is refused, which rules out a quad such as
      // "TQ=A".
      if (padding > 0 || values[c] < 0) throw CryptError("the text is not Base64");
      n = (n << 6) | static_cast<unsigned>(values[c]);
    }
    out.push_back(static_cast<unsigned char>(n >> 16));
    // One '=' means two bytes, two mean one byte.
    if (padding < 2) out.push_back(static_cast<unsigned char>(n >> 8));
    if (padding < 1) out.push_back(static_cast<unsigned char>(n));
  }
  return out;
}

// Invalid UTF-8 sequences become U+FFFD, as a lenient decoder reads them.
std::string AsUtf8(const std::vector<unsigned char>& bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = bytes[i];
    // Stays -1 for a byte that cannot start a sequence; the test of ok checks this before the cast
    // to size_t.
    int extra = -1;
    unsigned code = 0, min = 0;
    if (c < 0x80) extra = 0, code = c;
    else if ((c & 0xe0) == 0xc0) extra = 1, code = c & 0x1f, min = 0x80;
    else if ((c & 0xf0) == 0xe0) extra = 2, code = c & 0x0f, min = 0x800;
    else if ((c & 0xf8) == 0xf0) extra = 3, code = c & 0x07, min = 0x10000;
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < bytes.size();
    for (int k = 1; ok && k <= extra; ++k) {
      ok = (bytes[i + k] & 0xc0) == 0x80;
      code = (code << 6) | (bytes[i + k] & 0x3f);
    }
    // min refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and values above
    // 10FFFF are refused too.
    ok = ok && code >= min && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
    if (ok) {
      out.append(reinterpret_cast<const char*>(&bytes[i]), static_cast<size_t>(extra) + 1);
      i += static_cast<size_t>(extra) + 1;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a valid character right after a bad byte is still read. C0
      // 80 therefore becomes two replacement characters.
      ++i;
    }
  }
  return out;
}

// libcrypto's functions, or a CryptError saying why there are none.
const engine::crypto::CryptoApi& Library() {
  const engine::Result<const engine::crypto::CryptoApi*> api = engine::crypto::Crypto();
  if (!api) throw CryptError(api.Error());
  return **api;
}

// K1 K2 K1 from the 16 MD5 bytes: two-key Triple DES.
struct KeyMaterial {
  const engine::crypto::CryptoApi& crypto;
  std::array<unsigned char, 24> bytes{};
  KeyMaterial(const engine::crypto::CryptoApi& api, const std::string& key) : crypto(api) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The length check guards the copies below, which read exactly 16 bytes.
    if (crypto.digest(key.data(), key.size(), digest, &length, crypto.md5(), nullptr) != 1 || length != 16) {
      throw CryptError("MD5 is not available");
    }
    std::copy(digest, digest + 16, bytes.begin());
    std::copy(digest, digest + 8, bytes.begin() + 16);
    crypto.cleanse(digest, sizeof digest);
  }
  // Wipes the key on every way out of Run, exceptions included. Copying is deleted so that no
  // second copy of the key arises.
  ~KeyMaterial() { crypto.cleanse(bytes.data(), bytes.size()); }
  KeyMaterial(const KeyMaterial&) = delete;
  KeyMaterial& operator=(const KeyMaterial&) = delete;
};

std::vector<unsigned char> Run(bool encrypt, const std::string& key, const unsigned char* in, size_t size) {
  // The limit also keeps the size within int, which the cipher call takes.
  if (size > (1u << 26)) throw CryptError("the text is longer than 64 MiB");
  const engine::crypto::CryptoApi& crypto = Library();
  const KeyMaterial material(crypto, key);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(crypto.cipher_ctx_free)> context(crypto.cipher_ctx_new(),
                                                                            crypto.cipher_ctx_free);
  // The null arguments stand for the default engine and for the IV, which ECB does not use.
  if (!context || crypto.cipher_init_ex(context.get(), crypto.des_ede3_ecb(), nullptr, material.bytes.data(), nullptr,
                                        encrypt ? 1 : 0) != 1) {
    throw CryptError("Triple DES is not available");
  }
  // Padding adds 1 to 8 bytes when enciphering: 5 bytes become 8, and 16 become 24. The 8 spare
  // bytes cover the worst case.
  std::vector<unsigned char> out(size + 8);
  int written = 0, last = 0;
  // The final call writes after what the update wrote. When deciphering, it is also the step that
  // checks the padding.
  if (crypto.cipher_update(context.get(), out.data(), &written, in, static_cast<int>(size)) != 1 ||
      crypto.cipher_final_ex(context.get(), out.data() + written, &last) != 1) {
    crypto.cleanse(out.data(), out.size());
    throw CryptError(encrypt ? "the text could not be enciphered" : "bad data: wrong key or not enciphered text");
  }
  out.resize(static_cast<size_t>(written + last));
  return out;
}

}  // namespace

// An empty value is still enciphered: it yields one block of padding, which is 12 Base64
// characters. Decrypt turns that back into an empty text, not into none.
std::optional<std::string> Crypt::Encrypt(const std::string& value, const std::string& _key) {
  if (_key.empty()) return std::nullopt;
  return Base64Encode(Run(true, _key, reinterpret_cast<const unsigned char*>(value.data()), value.size()));
}

std::optional<std::string> Crypt::Decrypt(const std::string& value, const std::string& _key) {
  if (_key.empty() || value.empty()) return std::nullopt;
  const std::vector<unsigned char> cipher = Base64Decode(value);
  if (cipher.empty() || cipher.size() % 8 != 0) {
    throw CryptError("bad data: not a whole number of 8-byte blocks");
  }
  std::vector<unsigned char> plain = Run(false, _key, cipher.data(), cipher.size());
  std::string text = AsUtf8(plain);
  // Wipes the deciphered bytes before their memory is freed; the returned string is left to the
  // caller.
  Library().cleanse(plain.data(), plain.size());
  return text;
}

}  // namespace KestruneSDK

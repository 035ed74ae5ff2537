// The SDK's string cipher: its fixed format, round trips and bad input.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sdk/utils/Crypt.h"

namespace {

using KestruneSDK::Crypt;
using KestruneSDK::CryptError;

// Standard Base64 decoding of well-formed text, to look at cipher blocks.
std::vector<unsigned char> Bytes(const std::string& base64) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : base64) {
    if (c == '=') break;
    buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>(buffer >> bits));
    }
  }
  return out;
}

TEST(Crypt, MatchesTheFormatComputedWithTheOpensslTool) {
  // By hand: K=$(printf '%s' 'secret key' | md5sum | cut -c1-32)
  //          printf '%s' hello | openssl enc -des-ede3 -K ${K}${K:0:16} -nosalt | base64
  // (two-key Triple DES is three-key with the first key again; openssl enc
  // pads with PKCS#7; -des-ede3 is ECB).
  EXPECT_EQ(Crypt::Encrypt("hello", "secret key"), "x7Z3gSe/AYk=");
  EXPECT_EQ(Crypt::Encrypt("", "secret key"), "bFYsgDcsWGQ=");
  EXPECT_EQ(Crypt::Decrypt("x7Z3gSe/AYk=", "secret key"), "hello");
}

TEST(Crypt, RoundTripsEveryTextAndPadsToWholeBlocks) {
  const struct {
    std::string value;
    size_t base64Length;
  } cases[] = {
      {"", 12},                        // one block of padding alone
      {"1234567", 12},
      {"12345678", 24},                // a full padding block is added
      {"h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93", 32},  // 17 bytes of UTF-8
      {std::string(1000, 'x'), 1344},  // 1008 bytes
      {std::string("nul\0inside", 10), 24},
  };
  for (const std::string key : {"k", "a longer key with \xC3\xBC", "secret key"}) {
    for (const auto& c : cases) {
      const auto enciphered = Crypt::Encrypt(c.value, key);
      ASSERT_TRUE(enciphered.has_value());
      EXPECT_EQ(enciphered->size(), c.base64Length) << c.value.substr(0, 20);
      EXPECT_EQ(Crypt::Encrypt(c.value, key), enciphered) << "the same value and key give the same text";
      EXPECT_EQ(Crypt::Decrypt(*enciphered, key), c.value) << c.value.substr(0, 20);
    }
  }
}

TEST(Crypt, EqualPlainBlocksGiveEqualCipherBlocks) {
  const auto bytes = Bytes(*Crypt::Encrypt("ABCDEFGHABCDEFGHabcdefgh", "key"));
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 8, bytes.begin() + 8));
  EXPECT_FALSE(std::equal(bytes.begin(), bytes.begin() + 8, bytes.begin() + 16));
}

TEST(Crypt, EmptyKeyOrEmptyTextGiveNone) {
  EXPECT_EQ(Crypt::Encrypt("text", ""), std::nullopt);
  EXPECT_EQ(Crypt::Encrypt("", ""), std::nullopt);
  EXPECT_EQ(Crypt::Decrypt("x7Z3gSe/AYk=", ""), std::nullopt);
  EXPECT_EQ(Crypt::Decrypt("", "secret key"), std::nullopt);
}

TEST(Crypt, AWrongKeyNeverGivesTheTextBack) {
  const std::string value = "the hidden text";
  const std::string enciphered = *Crypt::Encrypt(value, "right key");
  int refused = 0;
  for (const char* key : {"wrong key", "Right key", "right key ", "x", "another", "key 6", "key 7", "key 8"}) {
    try {
      const auto deciphered = Crypt::Decrypt(enciphered, key);
      ASSERT_TRUE(deciphered.has_value());
      EXPECT_NE(*deciphered, value) << key;
    } catch (const CryptError&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0) << "the padding check refuses most wrong keys";
}

TEST(Crypt, TextThatIsNotCipherTextIsRefused) {
  const char* cases[] = {
      "abc",            // not whole quads
      "x7Z3gSe/AYk",    // padding left out
      "x7Z3gSe/AY=k",   // '=' before the end
      "x7Z3gSe=AYk=",   // '=' inside a quad
      "x7Z3gSe/AYk===",
      "====",
      "x7Z3 Se/AYk=",   // a space
      "x7Z3gSe-AYk_",   // the URL alphabet
      "QUJD",           // Base64, but 3 bytes: not whole blocks
      "QUJDREVGR0hJ",   // 9 bytes
      "\xC3\xA9\xC3\xA9",
  };
  for (const char* text : cases) {
    EXPECT_THROW((void)Crypt::Decrypt(text, "secret key"), CryptError) << text;
  }
}

TEST(Crypt, BytesThatAreNotUtf8ComeBackReplaced) {
  const auto enciphered = Crypt::Encrypt("ok \xFF\xC3", "key");
  ASSERT_TRUE(enciphered.has_value());
  EXPECT_EQ(Crypt::Decrypt(*enciphered, "key"), "ok \xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace

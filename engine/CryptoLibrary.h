#pragma once
// libcrypto, loaded when a digest or a cipher is first needed instead of when
// the program starts: mapping and relocating it would otherwise come before
// every run's first frame, though only the tools and the configuration
// server's requests use it.
// Thread-safe: any thread may call Crypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string>

#include "engine/Result.h"

namespace engine::crypto {

// The functions of libcrypto that the program calls.
struct CryptoApi {
  decltype(&EVP_Digest) digest;
  decltype(&EVP_md5) md5;
  decltype(&EVP_sha1) sha1;
  decltype(&EVP_des_ede3_ecb) des_ede3_ecb;
  decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new;
  decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free;
  decltype(&EVP_CipherInit_ex) cipher_init_ex;
  decltype(&EVP_CipherUpdate) cipher_update;
  decltype(&EVP_CipherFinal_ex) cipher_final_ex;
  decltype(&OPENSSL_cleanse) cleanse;
  decltype(&CRYPTO_memcmp) memcmp;
};

// libcrypto loaded, once per process, or why it cannot be loaded.
Result<const CryptoApi*> Crypto();

}  // namespace engine::crypto

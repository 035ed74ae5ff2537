/*
 * Fills a table of libcrypto function pointers on the first call to Crypto and hands every caller
 * a pointer to that same table.
 */
#include "engine/CryptoLibrary.h"

#include <string>

#include "engine/SharedLibrary.h"

namespace engine::crypto {
namespace {

constexpr const char* kLibrary = "libcrypto.so.3";

Result<CryptoApi> Load() {
  auto library = SharedLibrary::Open(kLibrary);
  if (!library) return Failure(library.Error());
  CryptoApi a{};
  library->Bind("EVP_Digest", a.digest);
  library->Bind("EVP_md5", a.md5);
  library->Bind("EVP_sha1", a.sha1);
  library->Bind("EVP_des_ede3_ecb", a.des_ede3_ecb);
  library->Bind("EVP_CIPHER_CTX_new", a.cipher_ctx_new);
  library->Bind("EVP_CIPHER_CTX_free", a.cipher_ctx_free);
  library->Bind("EVP_CipherInit_ex", a.cipher_init_ex);
  library->Bind("EVP_CipherUpdate", a.cipher_update);
  library->Bind("EVP_CipherFinal_ex", a.cipher_final_ex);
  library->Bind("OPENSSL_cleanse", a.cleanse);
  library->Bind("CRYPTO_memcmp", a.memcmp);
  // Single binds are not checked above; this one test turns any failure into an error, so no
  // partly filled table is returned.
  if (Status all = library->Complete(); !all) return Failure(all.Error());
  return a;
}

}  // namespace

Result<const CryptoApi*> Crypto() {
  // Initialised once even when threads race here. A failure is kept too, so later calls return the
  // same error without trying again.
  static const Result<CryptoApi> loaded = Load();
  if (!loaded) return Failure(loaded.Error());
  return &*loaded;
}

}  // namespace engine::crypto

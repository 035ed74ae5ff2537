#include "engine/CryptoLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

namespace engine::crypto {
namespace {

constexpr const char* kLibrary = "libcrypto.so.3";

Result<CryptoApi> Load() {
  // Kept loaded for the life of the process.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    return Failure(std::string("cannot load ") + kLibrary + ": " + (error ? error : "unknown error"));
  }
  CryptoApi a{};
  const char* missing = nullptr;
  const auto bind = [library, &missing](const char* name, auto& slot) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
    if (!slot && !missing) missing = name;
  };
  bind("EVP_Digest", a.digest);
  bind("EVP_md5", a.md5);
  bind("EVP_sha1", a.sha1);
  bind("EVP_des_ede3_ecb", a.des_ede3_ecb);
  bind("EVP_CIPHER_CTX_new", a.cipher_ctx_new);
  bind("EVP_CIPHER_CTX_free", a.cipher_ctx_free);
  bind("EVP_CipherInit_ex", a.cipher_init_ex);
  bind("EVP_CipherUpdate", a.cipher_update);
  bind("EVP_CipherFinal_ex", a.cipher_final_ex);
  bind("OPENSSL_cleanse", a.cleanse);
  bind("CRYPTO_memcmp", a.memcmp);
  if (missing) return Failure(std::string(kLibrary) + " has no " + missing);
  return a;
}

}  // namespace

Result<const CryptoApi*> Crypto() {
  static std::once_flag once;
  static Result<CryptoApi>* loaded = nullptr;
  std::call_once(once, [] { loaded = new Result<CryptoApi>(Load()); });
  if (!*loaded) return Failure(loaded->Error());
  return &**loaded;
}

}  // namespace engine::crypto

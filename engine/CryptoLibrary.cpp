#include "engine/CryptoLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace engine::crypto {
namespace {

constexpr const char* kLibrary = "libcrypto.so.3";

struct Loaded {
  CryptoApi api{};
  bool ok = false;
  std::string why;
};

template <class F>
bool Bind(void* library, const char* name, F& slot, std::string& why) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  if (!slot && why.empty()) why = std::string(kLibrary) + " has no " + name;
  return slot != nullptr;
}

Loaded Load() {
  Loaded loaded;
  // Kept loaded for the life of the process.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    loaded.why = std::string("cannot load ") + kLibrary + ": " + (error ? error : "unknown error");
    return loaded;
  }
  CryptoApi& a = loaded.api;
  std::string& why = loaded.why;
  bool ok = Bind(library, "EVP_Digest", a.digest, why);
  ok &= Bind(library, "EVP_md5", a.md5, why);
  ok &= Bind(library, "EVP_sha1", a.sha1, why);
  ok &= Bind(library, "EVP_des_ede3_ecb", a.des_ede3_ecb, why);
  ok &= Bind(library, "EVP_CIPHER_CTX_new", a.cipher_ctx_new, why);
  ok &= Bind(library, "EVP_CIPHER_CTX_free", a.cipher_ctx_free, why);
  ok &= Bind(library, "EVP_CipherInit_ex", a.cipher_init_ex, why);
  ok &= Bind(library, "EVP_CipherUpdate", a.cipher_update, why);
  ok &= Bind(library, "EVP_CipherFinal_ex", a.cipher_final_ex, why);
  ok &= Bind(library, "OPENSSL_cleanse", a.cleanse, why);
  ok &= Bind(library, "CRYPTO_memcmp", a.memcmp, why);
  loaded.ok = ok;
  return loaded;
}

}  // namespace

const CryptoApi* Crypto(std::string& why) {
  static std::once_flag once;
  static Loaded* loaded = nullptr;
  std::call_once(once, [] { loaded = new Loaded(Load()); });
  if (!loaded->ok) {
    why = loaded->why;
    return nullptr;
  }
  return &loaded->api;
}

}  // namespace engine::crypto

#include "engine/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <thread>

namespace engine::web {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Loaded {
  CurlApi api{};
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
  CurlApi& a = loaded.api;
  std::string& why = loaded.why;
  bool ok = Bind(library, "curl_global_init", a.global_init, why);
  ok &= Bind(library, "curl_easy_init", a.easy_init, why);
  ok &= Bind(library, "curl_easy_cleanup", a.easy_cleanup, why);
  ok &= Bind(library, "curl_easy_setopt", a.easy_setopt, why);
  ok &= Bind(library, "curl_easy_getinfo", a.easy_getinfo, why);
  ok &= Bind(library, "curl_easy_perform", a.easy_perform, why);
  ok &= Bind(library, "curl_easy_strerror", a.easy_strerror, why);
  ok &= Bind(library, "curl_easy_escape", a.easy_escape, why);
  ok &= Bind(library, "curl_free", a.free, why);
  ok &= Bind(library, "curl_slist_append", a.slist_append, why);
  ok &= Bind(library, "curl_slist_free_all", a.slist_free_all, why);
  ok &= Bind(library, "curl_multi_init", a.multi_init, why);
  ok &= Bind(library, "curl_multi_cleanup", a.multi_cleanup, why);
  ok &= Bind(library, "curl_multi_setopt", a.multi_setopt, why);
  ok &= Bind(library, "curl_multi_add_handle", a.multi_add_handle, why);
  ok &= Bind(library, "curl_multi_remove_handle", a.multi_remove_handle, why);
  ok &= Bind(library, "curl_multi_socket_action", a.multi_socket_action, why);
  ok &= Bind(library, "curl_multi_perform", a.multi_perform, why);
  ok &= Bind(library, "curl_multi_poll", a.multi_poll, why);
  ok &= Bind(library, "curl_multi_info_read", a.multi_info_read, why);
  ok &= Bind(library, "curl_multi_strerror", a.multi_strerror, why);
  ok &= Bind(library, "curl_url", a.url, why);
  ok &= Bind(library, "curl_url_cleanup", a.url_cleanup, why);
  ok &= Bind(library, "curl_url_set", a.url_set, why);
  ok &= Bind(library, "curl_url_get", a.url_get, why);
  loaded.ok = ok;
  return loaded;
}

// Loading (mapping and relocating the libraries) may happen on the preload
// worker; the global initialisation happens on the thread of the first
// request. OpenSSL's initialisation registers an exit handler, which must not
// run while a worker is still inside that initialisation.
std::once_flag loadOnce;
std::once_flag initOnce;
Loaded* loaded = nullptr;

void LoadOnce() {
  std::call_once(loadOnce, [] { loaded = new Loaded(Load()); });
}

// Joins the preloading worker when the process exits.
struct Preloader {
  std::once_flag started;
  std::thread worker;
  ~Preloader() {
    if (worker.joinable()) worker.join();
  }
};

Preloader& ThePreloader() {
  static Preloader preloader;
  return preloader;
}

}  // namespace

Result<const CurlApi*> Curl() {
  LoadOnce();
  std::call_once(initOnce, [] {
    if (!loaded->ok) return;
    if (const CURLcode code = loaded->api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      loaded->why = std::string("curl_global_init failed: ") + loaded->api.easy_strerror(code);
      loaded->ok = false;
    }
  });
  if (!loaded->ok) return Failure(loaded->why);
  return &loaded->api;
}

void PreloadCurl() {
  Preloader& preloader = ThePreloader();
  std::call_once(preloader.started, [&preloader] { preloader.worker = std::thread(LoadOnce); });
}

}  // namespace engine::web

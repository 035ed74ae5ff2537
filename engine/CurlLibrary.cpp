#include "engine/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace engine::web {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

Result<CurlApi> Load() {
  // Kept loaded for the life of the process.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    return Failure(std::string("cannot load ") + kLibrary + ": " + (error ? error : "unknown error"));
  }
  CurlApi a{};
  const char* missing = nullptr;
  const auto bind = [library, &missing](const char* name, auto& slot) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
    if (!slot && !missing) missing = name;
  };
  bind("curl_global_init", a.global_init);
  bind("curl_easy_init", a.easy_init);
  bind("curl_easy_cleanup", a.easy_cleanup);
  bind("curl_easy_setopt", a.easy_setopt);
  bind("curl_easy_getinfo", a.easy_getinfo);
  bind("curl_easy_perform", a.easy_perform);
  bind("curl_easy_strerror", a.easy_strerror);
  bind("curl_easy_escape", a.easy_escape);
  bind("curl_free", a.free);
  bind("curl_slist_append", a.slist_append);
  bind("curl_slist_free_all", a.slist_free_all);
  bind("curl_multi_init", a.multi_init);
  bind("curl_multi_cleanup", a.multi_cleanup);
  bind("curl_multi_setopt", a.multi_setopt);
  bind("curl_multi_add_handle", a.multi_add_handle);
  bind("curl_multi_remove_handle", a.multi_remove_handle);
  bind("curl_multi_socket_action", a.multi_socket_action);
  bind("curl_multi_perform", a.multi_perform);
  bind("curl_multi_poll", a.multi_poll);
  bind("curl_multi_info_read", a.multi_info_read);
  bind("curl_multi_strerror", a.multi_strerror);
  bind("curl_url", a.url);
  bind("curl_url_cleanup", a.url_cleanup);
  bind("curl_url_set", a.url_set);
  bind("curl_url_get", a.url_get);
  if (missing) return Failure(std::string(kLibrary) + " has no " + missing);
  return a;
}

// Loading (mapping and relocating the libraries) may happen on the preload
// worker; the global initialisation happens on the thread of the first
// request. OpenSSL's initialisation registers an exit handler, which must not
// run while a worker is still inside that initialisation.
std::once_flag loadOnce;
std::once_flag initOnce;
Result<CurlApi>* loaded = nullptr;

void LoadOnce() {
  std::call_once(loadOnce, [] { loaded = new Result<CurlApi>(Load()); });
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
    if (!*loaded) return;
    if (const CURLcode code = (*loaded)->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      *loaded = Failure(std::string("curl_global_init failed: ") + (*loaded)->easy_strerror(code));
    }
  });
  if (!*loaded) return Failure(loaded->Error());
  return &**loaded;
}

void PreloadCurl() {
  Preloader& preloader = ThePreloader();
  std::call_once(preloader.started, [&preloader] { preloader.worker = std::thread(LoadOnce); });
}

}  // namespace engine::web

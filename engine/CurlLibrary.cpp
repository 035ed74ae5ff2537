#include "engine/CurlLibrary.h"

#include <mutex>
#include <string>
#include <thread>

#include "engine/SharedLibrary.h"
#include "engine/StartThread.h"

namespace engine::web {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

Result<CurlApi> Load() {
  auto library = SharedLibrary::Open(kLibrary);
  if (!library) return Failure(library.Error());
  CurlApi a{};
  library->Bind("curl_global_init", a.global_init);
  library->Bind("curl_easy_init", a.easy_init);
  library->Bind("curl_easy_cleanup", a.easy_cleanup);
  library->Bind("curl_easy_setopt", a.easy_setopt);
  library->Bind("curl_easy_getinfo", a.easy_getinfo);
  library->Bind("curl_easy_perform", a.easy_perform);
  library->Bind("curl_easy_strerror", a.easy_strerror);
  library->Bind("curl_easy_escape", a.easy_escape);
  library->Bind("curl_free", a.free);
  library->Bind("curl_slist_append", a.slist_append);
  library->Bind("curl_slist_free_all", a.slist_free_all);
  library->Bind("curl_multi_init", a.multi_init);
  library->Bind("curl_multi_cleanup", a.multi_cleanup);
  library->Bind("curl_multi_setopt", a.multi_setopt);
  library->Bind("curl_multi_add_handle", a.multi_add_handle);
  library->Bind("curl_multi_remove_handle", a.multi_remove_handle);
  library->Bind("curl_multi_socket_action", a.multi_socket_action);
  library->Bind("curl_multi_perform", a.multi_perform);
  library->Bind("curl_multi_poll", a.multi_poll);
  library->Bind("curl_multi_info_read", a.multi_info_read);
  library->Bind("curl_multi_strerror", a.multi_strerror);
  library->Bind("curl_url", a.url);
  library->Bind("curl_url_cleanup", a.url_cleanup);
  library->Bind("curl_url_set", a.url_set);
  library->Bind("curl_url_get", a.url_get);
  if (Status all = library->Complete(); !all) return Failure(all.Error());
  return a;
}

// Loading (mapping and relocating the libraries) may happen on the preload
// worker; the global initialisation happens on the thread of the first
// request. OpenSSL's initialisation registers an exit handler, which must not
// run while a worker is still inside that initialisation.
std::once_flag loadOnce;
std::once_flag initOnce;
// Null until LoadOnce has finished. The object is never deleted, so pointers handed out by Curl
// stay valid through static destruction.
Result<CurlApi>* loaded = nullptr;

void LoadOnce() {
  std::call_once(loadOnce, [] { loaded = new Result<CurlApi>(Load()); });
}

// Joins the preloading worker when the process exits.
struct Preloader {
  std::once_flag started;
  std::thread worker;
  ~Preloader() {
    // Not joinable when no preload was started. Destroying a thread that is still joinable would
    // terminate the process.
    if (worker.joinable()) worker.join();
  }
};

Preloader& ThePreloader() {
  static Preloader preloader;
  return preloader;
}

}  // namespace

Result<const CurlApi*> Curl() {
  // Waits if the worker is in the middle of loading, so the pointer is set from here on.
  LoadOnce();
  std::call_once(initOnce, [] {
    // Returning still uses up the flag: after a failed load, initialisation is not tried again.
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
  // Without a thread the first request loads the library itself.
  std::call_once(preloader.started, [&preloader] {
    if (Result<std::thread> worker = StartThread(LoadOnce)) preloader.worker = std::move(worker).Value();
  });
}

}  // namespace engine::web

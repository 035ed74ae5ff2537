#pragma once
// libcurl, loaded when the web client first needs it instead of when the
// program starts: the library and the thirty it pulls in would otherwise be
// mapped and relocated before the first frame. A run that has somewhere to
// send requests starts loading it on a worker so that its first request finds
// it ready; a run without (no endpoint, no rates service) never loads it.
// Thread-safe: any thread may call these.
#include <curl/curl.h>

#include <string>

#include "engine/Result.h"

namespace engine::web {

// The functions of libcurl that the program calls.
struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_escape) easy_escape;
  decltype(&curl_free) free;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_socket_action) multi_socket_action;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
};

// libcurl loaded and globally initialised, once per process (waiting for a
// load in progress on another thread), or why it cannot be loaded.
Result<const CurlApi*> Curl();

// Starts loading libcurl (mapping it, without initialising it) on a worker
// thread, once; the process waits for the worker when it exits.
void PreloadCurl();

}  // namespace engine::web

#include "platform/http/curl_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace orvane::platform::http::curl {

namespace {

[[noreturn]] void cannot_load(const char* what) {
  const char* why = dlerror();
  std::fprintf(stderr, "error: cannot load %s: %s\n", what, why != nullptr ? why : "unknown error");
  std::fflush(stderr);
  std::_Exit(127);
}

template <class F>
void resolve(void* library, F& slot, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) cannot_load(name);
  slot = reinterpret_cast<F>(symbol);
}

Functions load() {
  // The library's name as its development package links it (the soname).
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) cannot_load("libcurl.so.4");
  Functions f{};
  resolve(library, f.global_init, "curl_global_init");
  resolve(library, f.easy_init, "curl_easy_init");
  resolve(library, f.easy_cleanup, "curl_easy_cleanup");
  resolve(library, f.easy_setopt, "curl_easy_setopt");
  resolve(library, f.easy_getinfo, "curl_easy_getinfo");
  resolve(library, f.easy_perform, "curl_easy_perform");
  resolve(library, f.easy_pause, "curl_easy_pause");
  resolve(library, f.easy_strerror, "curl_easy_strerror");
  resolve(library, f.slist_append, "curl_slist_append");
  resolve(library, f.slist_free_all, "curl_slist_free_all");
  resolve(library, f.multi_init, "curl_multi_init");
  resolve(library, f.multi_cleanup, "curl_multi_cleanup");
  resolve(library, f.multi_setopt, "curl_multi_setopt");
  resolve(library, f.multi_add_handle, "curl_multi_add_handle");
  resolve(library, f.multi_remove_handle, "curl_multi_remove_handle");
  resolve(library, f.multi_socket_action, "curl_multi_socket_action");
  resolve(library, f.multi_info_read, "curl_multi_info_read");
  // Once, before any handle: curl's global set-up is not safe to run twice or concurrently.
  f.global_init(CURL_GLOBAL_DEFAULT);
  // Never unloaded: transfers and their handles live until the process ends.
  return f;
}

}  // namespace

const Functions& functions() {
  static const Functions loaded = load();
  return loaded;
}

}  // namespace orvane::platform::http::curl

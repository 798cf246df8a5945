#pragma once

// libcurl's functions, from the library loaded on first use instead of linked: libcurl and the
// dozen libraries it brings (LDAP, SASL, SSH, RTMP, GnuTLS and theirs) are not needed to open
// the window, and loading them with the program held up every start. Only the few files that
// speak to libcurl include this.
#include <curl/curl.h>

namespace orvane::platform::http::curl {

// The entry points used, resolved when libcurl is loaded.
struct Functions {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
};

// Loads and initialises libcurl the first time (from any thread). Without it nothing of the launcher's network
// can work: the process ends with the loader's message, as it would have at start when linked.
const Functions& functions();

inline CURL* easy_init() {
  return functions().easy_init();
}
inline void easy_cleanup(CURL* h) {
  functions().easy_cleanup(h);
}
template <class T>
CURLcode easy_setopt(CURL* h, CURLoption option, T value) {
  return functions().easy_setopt(h, option, value);
}
template <class T>
CURLcode easy_getinfo(CURL* h, CURLINFO info, T out) {
  return functions().easy_getinfo(h, info, out);
}
inline CURLcode easy_perform(CURL* h) {
  return functions().easy_perform(h);
}
inline CURLcode easy_pause(CURL* h, int mask) {
  return functions().easy_pause(h, mask);
}
inline const char* easy_strerror(CURLcode code) {
  return functions().easy_strerror(code);
}
inline curl_slist* slist_append(curl_slist* list, const char* text) {
  return functions().slist_append(list, text);
}
inline void slist_free_all(curl_slist* list) {
  functions().slist_free_all(list);
}
inline CURLM* multi_init() {
  return functions().multi_init();
}
inline CURLMcode multi_cleanup(CURLM* m) {
  return functions().multi_cleanup(m);
}
template <class T>
CURLMcode multi_setopt(CURLM* m, CURLMoption option, T value) {
  return functions().multi_setopt(m, option, value);
}
inline CURLMcode multi_add_handle(CURLM* m, CURL* h) {
  return functions().multi_add_handle(m, h);
}
inline CURLMcode multi_remove_handle(CURLM* m, CURL* h) {
  return functions().multi_remove_handle(m, h);
}
inline CURLMcode multi_socket_action(CURLM* m, curl_socket_t s, int events, int* running) {
  return functions().multi_socket_action(m, s, events, running);
}
inline CURLMsg* multi_info_read(CURLM* m, int* left) {
  return functions().multi_info_read(m, left);
}

}  // namespace orvane::platform::http::curl

// libcurl's functions as this program calls them, forwarded to libcurl,
// which is opened on the first call. libcurl brings GnuTLS, Kerberos, LDAP,
// SSH and more with it (about 3 MiB of resident pages once loaded), and the
// DNS engine needs none of it unless a feature fetches over HTTP(S) (a
// DNS-over-HTTPS upstream, the lists, registration dates, the web filter).
// Thread safety: as libcurl's own functions; the library opens once.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>

#include "internal/lazylib/loader.h"

namespace brisel::lazylib {
namespace {

constexpr Library kCurl("libcurl.so.4");

struct Curl {
  decltype(&::curl_global_init) global_init = As<decltype(::curl_global_init)>(kCurl.Find("curl_global_init"));
  decltype(&::curl_easy_init) easy_init = As<decltype(::curl_easy_init)>(kCurl.Find("curl_easy_init"));
  decltype(&::curl_easy_cleanup) easy_cleanup = As<decltype(::curl_easy_cleanup)>(kCurl.Find("curl_easy_cleanup"));
  decltype(&::curl_easy_reset) easy_reset = As<decltype(::curl_easy_reset)>(kCurl.Find("curl_easy_reset"));
  decltype(&::curl_easy_perform) easy_perform = As<decltype(::curl_easy_perform)>(kCurl.Find("curl_easy_perform"));
  decltype(&::curl_easy_setopt) easy_setopt = As<decltype(::curl_easy_setopt)>(kCurl.Find("curl_easy_setopt"));
  decltype(&::curl_easy_getinfo) easy_getinfo = As<decltype(::curl_easy_getinfo)>(kCurl.Find("curl_easy_getinfo"));
  decltype(&::curl_easy_strerror) easy_strerror =
      As<decltype(::curl_easy_strerror)>(kCurl.Find("curl_easy_strerror"));
  decltype(&::curl_slist_append) slist_append = As<decltype(::curl_slist_append)>(kCurl.Find("curl_slist_append"));
  decltype(&::curl_slist_free_all) slist_free_all =
      As<decltype(::curl_slist_free_all)>(kCurl.Find("curl_slist_free_all"));
  decltype(&::curl_share_init) share_init = As<decltype(::curl_share_init)>(kCurl.Find("curl_share_init"));
  decltype(&::curl_share_setopt) share_setopt = As<decltype(::curl_share_setopt)>(kCurl.Find("curl_share_setopt"));
  decltype(&::curl_share_cleanup) share_cleanup =
      As<decltype(::curl_share_cleanup)>(kCurl.Find("curl_share_cleanup"));
  decltype(&::curl_multi_init) multi_init = As<decltype(::curl_multi_init)>(kCurl.Find("curl_multi_init"));
  decltype(&::curl_multi_cleanup) multi_cleanup =
      As<decltype(::curl_multi_cleanup)>(kCurl.Find("curl_multi_cleanup"));
  decltype(&::curl_multi_add_handle) multi_add_handle =
      As<decltype(::curl_multi_add_handle)>(kCurl.Find("curl_multi_add_handle"));
  decltype(&::curl_multi_remove_handle) multi_remove_handle =
      As<decltype(::curl_multi_remove_handle)>(kCurl.Find("curl_multi_remove_handle"));
  decltype(&::curl_multi_perform) multi_perform =
      As<decltype(::curl_multi_perform)>(kCurl.Find("curl_multi_perform"));
  decltype(&::curl_multi_poll) multi_poll = As<decltype(::curl_multi_poll)>(kCurl.Find("curl_multi_poll"));
  decltype(&::curl_multi_wakeup) multi_wakeup = As<decltype(::curl_multi_wakeup)>(kCurl.Find("curl_multi_wakeup"));
  decltype(&::curl_multi_info_read) multi_info_read =
      As<decltype(::curl_multi_info_read)>(kCurl.Find("curl_multi_info_read"));
  decltype(&::curl_multi_setopt) multi_setopt = As<decltype(::curl_multi_setopt)>(kCurl.Find("curl_multi_setopt"));
};

const Curl& CurlApi() {
  static const Curl c;
  return c;
}

// An option's one argument, read by the type its number says (libcurl's
// own rule: the option's type is its number's multiple of 10,000), so the
// forwarder passes on exactly what the caller passed.
template <class Setopt, class Handle, class Option>
auto forwardOption(Setopt set, Handle h, Option opt, va_list ap) {
  const long kind = static_cast<long>(opt) / 10000;
  if (kind == CURLOPTTYPE_LONG / 10000) return set(h, opt, va_arg(ap, long));
  if (kind == CURLOPTTYPE_FUNCTIONPOINT / 10000) return set(h, opt, va_arg(ap, void (*)()));
  if (kind == CURLOPTTYPE_OFF_T / 10000) return set(h, opt, va_arg(ap, curl_off_t));
  return set(h, opt, va_arg(ap, void*));  // object, string, list and blob pointers
}

}  // namespace
}  // namespace brisel::lazylib

using brisel::lazylib::CurlApi;

extern "C" {

CURLcode curl_global_init(long flags) {
  return CurlApi().global_init ? CurlApi().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return CurlApi().easy_init ? CurlApi().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* c) {
  if (CurlApi().easy_cleanup) CurlApi().easy_cleanup(c);
}

void curl_easy_reset(CURL* c) {
  if (CurlApi().easy_reset) CurlApi().easy_reset(c);
}

CURLcode curl_easy_perform(CURL* c) { return CurlApi().easy_perform ? CurlApi().easy_perform(c) : CURLE_FAILED_INIT; }

CURLcode curl_easy_setopt(CURL* c, CURLoption opt, ...) {
  if (!CurlApi().easy_setopt) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, opt);
  const CURLcode r = brisel::lazylib::forwardOption(CurlApi().easy_setopt, c, opt, ap);
  va_end(ap);
  return r;
}

CURLcode curl_easy_getinfo(CURL* c, CURLINFO info, ...) {
  if (!CurlApi().easy_getinfo) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // every piece of information is written through a pointer
  va_end(ap);
  return CurlApi().easy_getinfo(c, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  return CurlApi().easy_strerror ? CurlApi().easy_strerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return CurlApi().slist_append ? CurlApi().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (CurlApi().slist_free_all) CurlApi().slist_free_all(list);
}

CURLSH* curl_share_init() { return CurlApi().share_init ? CurlApi().share_init() : nullptr; }

CURLSHcode curl_share_setopt(CURLSH* sh, CURLSHoption opt, ...) {
  if (!CurlApi().share_setopt) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, opt);
  CURLSHcode r;
  if (opt == CURLSHOPT_SHARE || opt == CURLSHOPT_UNSHARE) {
    r = CurlApi().share_setopt(sh, opt, va_arg(ap, int));
  } else if (opt == CURLSHOPT_LOCKFUNC || opt == CURLSHOPT_UNLOCKFUNC) {
    r = CurlApi().share_setopt(sh, opt, va_arg(ap, void (*)()));
  } else {
    r = CurlApi().share_setopt(sh, opt, va_arg(ap, void*));
  }
  va_end(ap);
  return r;
}

CURLSHcode curl_share_cleanup(CURLSH* sh) {
  return CurlApi().share_cleanup ? CurlApi().share_cleanup(sh) : CURLSHE_NOT_BUILT_IN;
}

CURLM* curl_multi_init() { return CurlApi().multi_init ? CurlApi().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* m) {
  return CurlApi().multi_cleanup ? CurlApi().multi_cleanup(m) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* c) {
  return CurlApi().multi_add_handle ? CurlApi().multi_add_handle(m, c) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* c) {
  return CurlApi().multi_remove_handle ? CurlApi().multi_remove_handle(m, c) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  return CurlApi().multi_perform ? CurlApi().multi_perform(m, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd* extra, unsigned n, int timeoutMs, int* ready) {
  return CurlApi().multi_poll ? CurlApi().multi_poll(m, extra, n, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
  return CurlApi().multi_wakeup ? CurlApi().multi_wakeup(m) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  return CurlApi().multi_info_read ? CurlApi().multi_info_read(m, left) : nullptr;
}

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption opt, ...) {
  if (!CurlApi().multi_setopt) return CURLM_INTERNAL_ERROR;
  va_list ap;
  va_start(ap, opt);
  const CURLMcode r = brisel::lazylib::forwardOption(CurlApi().multi_setopt, m, opt, ap);
  va_end(ap);
  return r;
}

}  // extern "C"

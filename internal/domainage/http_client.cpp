#include "internal/domainage/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "internal/base/text.h"

namespace brisel::domainage {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  size_t max_body = 0;
  HttpResponse* out = nullptr;
  bool stopped = false;  // we ended the transfer on purpose (not 200, or cut)
  const Context* ctx = nullptr;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    t->stopped = true;  // the body of a failure is not read
    return 0;
  }
  std::string& body = t->out->body;
  size_t room = t->max_body - body.size();
  if (len > room) {
    body.append(data, room);
    t->out->cut = true;
    t->stopped = true;
    return 0;
  }
  body.append(data, len);
  return len;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

HttpClient::HttpClient(HttpOptions opts) : opts_(std::move(opts)) { GlobalInit(); }

Result<HttpResponse> HttpClient::Get(const Context& ctx, const std::string& url,
                                     const std::vector<std::string>& headers,
                                     size_t max_body) const {
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return Fail(Errorf("Get {}: could not start a transfer", Quote(url)));
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const std::string& h : headers) {
    list.reset(curl_slist_append(list.release(), h.c_str()));
  }
  HttpResponse resp;
  Transfer t{curl.get(), max_body, &resp, false, &ctx};
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.timeout.Nanoseconds() / 1000000));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (!opts_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opts_.ca_file.c_str());

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK || (rc != CURLE_OK && ctx.Done())) {
    Status why = ctx.Err();
    Error cause = why ? Error("request aborted") : why.error();
    return Fail(Wrapf(cause, "Get {}", Quote(url)));
  }
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.stopped)) {
    std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return Fail(Errorf("Get {}: {}", Quote(url), reason));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  if (resp.status != 200) {
    resp.body.clear();
    resp.cut = false;
  }
  return resp;
}

}  // namespace brisel::domainage

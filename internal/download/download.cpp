#include "internal/download/download.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/time.h"

namespace brisel::download {
namespace {

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The reason phrase of a status whose line carried none (HTTP/2).
std::string_view reasonOf(long status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// What the callbacks of one transfer share.
struct Transfer {
  CURL* curl = nullptr;
  const Context* ctx = nullptr;
  size_t maxBody = 0;
  const std::function<bool(std::string_view, int64_t)>* sink = nullptr;
  bool stopped = false;  // the sink asked to stop
  HTTPResponse resp;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line = TrimSpace(std::string_view(data, size * n));
  if (HasPrefix(line, "HTTP/")) {
    // A new response (after a redirect or an interim answer): its own
    // headers only.
    t->resp.ETag.clear();
    t->resp.LastModified.clear();
    const size_t sp = line.find(' ');
    t->resp.StatusText = sp == std::string_view::npos ? "" : std::string(TrimSpace(line.substr(sp + 1)));
    return size * n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  const std::string_view key = TrimSpace(line.substr(0, colon));
  const std::string_view value = TrimSpace(line.substr(colon + 1));
  if (EqualFold(key, "ETag") && t->resp.ETag.empty()) t->resp.ETag = value;
  if (EqualFold(key, "Last-Modified") && t->resp.LastModified.empty()) t->resp.LastModified = value;
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return len;  // not wanted
  if (t->sink && *t->sink) {
    curl_off_t announced = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if ((*t->sink)(std::string_view(data, len), announced)) return len;
    t->stopped = true;
    return 0;
  }
  if (t->maxBody > 0 && t->resp.Body.size() + len > t->maxBody) {
    t->resp.Body.append(data, t->maxBody - t->resp.Body.size());
    t->resp.Truncated = true;
    return 0;  // stops the transfer
  }
  t->resp.Body.append(data, len);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

// The time-out of this request: the request's own, shortened to the
// context's deadline. Rounded up to the millisecond, so a transfer cut short
// by the deadline never ends before it: a caller then sees its time run out
// rather than a transfer that failed a moment early.
long timeoutMillis(const Context& ctx, Duration timeout) {
  Duration d = timeout;
  if (const Time dl = ctx.Deadline(); !dl.IsZero()) d = std::min(d, dl - Time::Now());
  return static_cast<long>(std::max<int64_t>(1, (d.Nanoseconds() + 999999) / 1000000));
}

void configure(CURL* c, Transfer& t, const HTTPRequest& req, curl_slist* headers, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, req.URL.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl decodes
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMillis(*t.ctx, req.Timeout));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (!req.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, req.CAFile.c_str());
}

}  // namespace

brisel::Result<HTTPResponse> httpGet(const Context& ctx, const HTTPRequest& req) {
  initCurl();
  if (auto st = ctx.Err(); !st) return Fail(st.error());
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Fail(Error("cannot start an HTTP transfer"));
  curl_slist* raw = nullptr;
  for (const auto& [k, v] : req.Headers) raw = curl_slist_append(raw, (k + ": " + v).c_str());
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

  Transfer t;
  t.curl = curl.get();
  t.ctx = &ctx;
  t.maxBody = req.MaxBody;
  t.sink = &req.Sink;
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(curl.get(), t, req, headers.get(), errbuf);

  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc == CURLE_WRITE_ERROR && (t.resp.Truncated || t.stopped)) {
    // Stopped on purpose at the cap; the caller refuses the list.
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) {
    return Fail(ctx.Err().error());
  } else if (rc != CURLE_OK) {
    std::string msg = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    return Fail(Errorf("GET {}: {}", Quote(lists::ShownAddress(req.URL)), msg));
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &t.resp.Status);
  // "HTTP/1.1 404 Not Found" gives "404 Not Found"; an HTTP/2 line has no
  // reason phrase, so the standard one is added.
  if (t.resp.StatusText.empty() || t.resp.StatusText == std::to_string(t.resp.Status)) {
    const std::string_view reason = reasonOf(t.resp.Status);
    t.resp.StatusText = reason.empty() ? std::to_string(t.resp.Status)
                                       : fmt::format("{} {}", t.resp.Status, reason);
  }
  return std::move(t.resp);
}

namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

Error archiveError(archive* a) {
  const char* s = archive_error_string(a);
  return Error(s ? s : "unknown archive error");
}

// Reads the current entry's data, at most maxBytes of it.
brisel::Result<std::string> readEntry(archive* a, size_t maxBytes, bool& truncated) {
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) return Fail(archiveError(a));
    if (n == 0) return out;
    const size_t k = static_cast<size_t>(n);
    if (out.size() + k > maxBytes) {
      out.append(buf, maxBytes - out.size());
      truncated = true;
      return out;
    }
    out.append(buf, k);
  }
}

}  // namespace

brisel::Result<std::string> readArchiveMember(std::string_view data, const std::string& member,
                                              const std::string& id, size_t maxBytes,
                                              bool& truncated) {
  truncated = false;
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f ||
      static_cast<unsigned char>(data[1]) != 0x8b) {
    return Fail(Wrapf(Error("gzip: invalid header"), "opening {} as gzip", Quote(id)));
  }
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  // The gzip header is checked above; opening also reads the tar header,
  // so a failure here is the archive's.
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return Fail(Wrapf(archiveError(a.get()), "reading archive {}", Quote(id)));
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) return Fail(Errorf("{} not found in archive {}", Quote(member), Quote(id)));
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return Fail(Wrapf(archiveError(a.get()), "reading archive {}", Quote(id)));
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || ReplaceAll(name, "\\", "/") != member) continue;
    auto body = readEntry(a.get(), maxBytes, truncated);
    if (!body) return Fail(Wrapf(body.error(), "reading archive {}", Quote(id)));
    return body;
  }
}

lists::Transport ListTransport() { return lists::Transport{httpGet, readArchiveMember}; }

brisel::Result<std::shared_ptr<lists::Fetcher>> NewFetcher(const std::string& dir, lists::FetcherOptions opts) {
  return lists::NewFetcher(dir, ListTransport(), opts);
}

}  // namespace brisel::download

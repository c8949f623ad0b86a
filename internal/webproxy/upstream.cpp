// The upstream client: one libcurl handle per client connection, sharing
// connections, DNS answers and TLS sessions through one share object, so
// pages of a site reuse pooled connections (HTTP/2 where the site offers
// it). Every socket curl opens is tracked as a site connection. Answers
// stream back as they arrive, except pages the rewriting steps want whole.
#include <sys/socket.h>
#include <unistd.h>

#include "internal/base/log.h"
#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

constexpr size_t kMaxPage = 16 * 1024 * 1024;
// The piece of a request body held at once on its way upstream.
constexpr long kUploadPiece = 512 * 1024;
thread_local CURL* threadEasy = nullptr;

bool HopByHop(std::string_view name) {
  static const std::string_view kHop[] = {"connection", "keep-alive", "proxy-connection", "proxy-authenticate",
                                          "proxy-authorization", "te", "trailer", "transfer-encoding", "upgrade",
                                          "forwarded", "x-forwarded-for", "x-forwarded-host", "x-forwarded-proto"};
  std::string n = ToLower(name);
  for (auto h : kHop) {
    if (n == h) return true;
  }
  return false;
}

size_t HeaderLine(char* p, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (HasPrefix(line, "HTTP/")) {
    x->headers.clear();
    size_t sp = line.find(' ');
    // A status line without a three-digit status gives 0.
    x->status = sp == std::string_view::npos ? 0 : ParseInt<int>(line.substr(sp + 1, 3), 100, 999).value_or(0);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    x->headers.emplace_back(std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

bool WriteChunk(Exchange* x, std::string_view data) {
  if (data.empty()) return true;
  if (!x->chunked) return x->client->WriteAll(data);
  return x->client->WriteAll(fmt::format("{:x}\r\n", data.size())) && x->client->WriteAll(data) &&
         x->client->WriteAll("\r\n");
}

// Whether an answer is a download to save (Content-Disposition
// "attachment"): a file is not a page, so it passes as it came even when
// it is HTML.
bool Attachment(std::string_view disposition) {
  std::string_view kind = TrimSpace(disposition.substr(0, disposition.find(';')));
  return EqualFold(kind, "attachment");
}

// Decides what happens to the answer once its head is known and, when it
// streams, writes the head.
bool Commit(Exchange* x) {
  x->committed = true;
  if (x->proxy->refusedAsBot(*x)) {
    x->discard = true;
    return true;
  }
  bool html = false;
  std::string type = ToLower(x->header("Content-Type"));
  html = type.find("text/html") != std::string::npos || type.find("application/xhtml") != std::string::npos;
  const bool still_encoded = !x->decoded && !x->header("Content-Encoding").empty();
  const bool script = type.find("javascript") != std::string::npos || type.find("ecmascript") != std::string::npos;
  const bool page = html && !Attachment(x->header("Content-Disposition"));
  if (x->page && x->status == 200 && !still_encoded && (x->workerSeed ? script : page)) {
    x->buffer = true;
    x->lastPiece = std::chrono::steady_clock::now();
    // The whole page goes into one allocation with room for what is put in.
    const std::string length = x->header("Content-Encoding").empty() ? x->header("Content-Length") : "";
    const uint64_t expected = ParseInt<uint64_t>(length).value_or(0);
    if (expected > 0 && expected <= kMaxPage) x->body.reserve(expected + kRewriteSlack);
    return true;
  }
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", x->status,
                                 std::string_view(http::obsolete_reason(static_cast<http::status>(x->status))));
  bool has_length = false;
  for (const auto& [k, v] : x->headers) {
    if (HopByHop(k)) continue;
    if (x->decoded && (EqualFold(k, "Content-Encoding") || EqualFold(k, "Content-Length"))) continue;
    if (EqualFold(k, "Content-Length")) has_length = true;
    head += fmt::format("{}: {}\r\n", k, v);
  }
  const bool no_body = x->head || x->status == 204 || x->status == 304 || x->status < 200;
  if (!no_body && !has_length) {
    if (x->req->version() >= 11) {
      x->chunked = true;
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      x->keep = false;
    }
  }
  if (!x->keep) head += "Connection: close\r\n";
  head += "\r\n";
  return x->client->WriteAll(head);
}

size_t BodyPiece(char* p, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  if (!x->committed && !Commit(x)) {
    x->clientGone = true;
    return 0;
  }
  std::string_view data(p, size * n);
  if (x->discard) return data.size();
  if (x->buffer) {
    const bool held = x->proxy->reserve(static_cast<int64_t>(data.size()));
    if (held) {
      x->reserved += static_cast<int64_t>(data.size());
      x->body.append(data);
      x->lastPiece = std::chrono::steady_clock::now();
    }
    if (!held || x->body.size() > kMaxPage) {
      // Too big to hold whole, or too much held across connections: what
      // was held goes out and the rest streams.
      if (!held) log::Debug("page passed unchanged: the rewriting buffer is full", {{"bytes", x->body.size()}});
      x->buffer = false;
      const PageNeeds* page = x->page;
      x->page = nullptr;
      x->committed = false;
      std::string kept = std::move(x->body);
      x->proxy->release(x->reserved);
      x->reserved = 0;
      // A page too big to hold still gets its elements when its first part
      // settles where they go, so padding cannot keep a warning out; past
      // the cap across connections it passes as it came.
      if (held && page) x->proxy->rewriteFirstPart(*x, *page, kept);
      if (!Commit(x) || !WriteChunk(x, kept) || (!held && !WriteChunk(x, data))) {
        x->clientGone = true;
        return 0;
      }
    }
    return data.size();
  }
  if (!WriteChunk(x, data)) {
    x->clientGone = true;
    return 0;
  }
  return data.size();
}

// The request body, read from the client as curl sends it upstream.
size_t UploadPiece(char* out, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  auto got = x->client->body->read(out, size * n);
  if (!got) {
    x->clientGone = true;
    return CURL_READFUNC_ABORT;
  }
  return *got;
}

// curl's callbacks: an exception cannot pass through curl (it would leave
// the shared connection pool locked), so one is kept in the exchange, the
// transfer aborted, and the exception thrown again once curl has returned.
template <class Fn>
size_t Caught(void* user, size_t abort, Fn fn) {
  try {
    return fn();
  } catch (...) {
    static_cast<Exchange*>(user)->fault = std::current_exception();
    return abort;
  }
}

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  return Caught(user, 0, [&] { return HeaderLine(p, size, n, user); });
}

size_t OnBody(char* p, size_t size, size_t n, void* user) {
  return Caught(user, 0, [&] { return BodyPiece(p, size, n, user); });
}

// curl asks about once a second, also while nothing arrives: a page held
// whole that stopped growing is given up, since the browser sees nothing
// of it until it is complete.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (!x->buffer || std::chrono::steady_clock::now() - x->lastPiece < x->proxy->opts().PageStallTimeout) return 0;
  x->stalled = true;
  return 1;
}

size_t OnUpload(char* out, size_t size, size_t n, void* user) {
  return Caught(user, CURL_READFUNC_ABORT, [&] { return UploadPiece(out, size, n, user); });
}

// curl rewinds a body to send it again on a fresh connection; that works
// only while nothing of it has been read from the client.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* x = static_cast<Exchange*>(user);
  return offset == 0 && origin == SEEK_SET && x->client->body->taken() == 0 ? CURL_SEEKFUNC_OK
                                                                          : CURL_SEEKFUNC_CANTSEEK;
}

// Set on this thread when the address curl was about to connect to was
// this computer itself; read once its transfer ends.
thread_local bool refusedThisComputer = false;

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* a) {
  // The one place every request the filter sends upstream connects, so
  // however its address was written, or whatever a name resolved to, one
  // that reaches this computer itself is refused here.
  if (!static_cast<Proxy*>(user)->relayable(&a->addr)) {
    refusedThisComputer = true;
    return CURL_SOCKET_BAD;
  }
  int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
  if (fd >= 0) static_cast<Proxy*>(user)->track(fd, true);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
  static_cast<Proxy*>(user)->untrack(fd);
  return ::close(fd);
}

}  // namespace

void Proxy::prepareUpstream() {
  share_ = curl_share_init();
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
    static_cast<Proxy*>(u)->shareMu_[d].lock();
  });
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
    static_cast<Proxy*>(u)->shareMu_[d].unlock();
  });
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// The handle is made at the connection's first upstream request, so
// tunnels and idle connections hold none.
UpstreamHandle::UpstreamHandle() { threadEasy = nullptr; }
UpstreamHandle::~UpstreamHandle() {
  if (threadEasy) curl_easy_cleanup(threadEasy);
  threadEasy = nullptr;
}

bool Proxy::sendUpstream(Stream& s, Request& req, std::string_view scheme, const PageNeeds* page,
                         std::optional<uint32_t> workerSeed) {
  if (!threadEasy) threadEasy = curl_easy_init();
  CURL* c = threadEasy;
  curl_easy_reset(c);
  std::string target(req.target());
  // A plain proxy request's Host was set from its address on arrival.
  const std::string authority(req[http::field::host]);
  std::string url = HasPrefix(target, "/") ? fmt::format("{}://{}{}", scheme, authority, target) : target;
  Exchange x;
  x.proxy = this;
  x.client = &s;
  x.req = &req;
  x.page = page;
  x.workerSeed = workerSeed;
  x.keep = req.keep_alive();
  x.head = req.method() == http::verb::head;
  x.decoded = req.find(http::field::accept_encoding) == req.end();

  curl_slist* headers = nullptr;
  std::vector<std::string> named;  // headers the Connection header names are hop-by-hop too
  for (auto part : Split(req[http::field::connection], ",")) named.push_back(ToLower(TrimSpace(part)));
  for (const auto& f : req) {
    std::string_view name(f.name_string().data(), f.name_string().size());
    if (HopByHop(name) || EqualFold(name, "Content-Length") || EqualFold(name, "Expect")) continue;
    if (std::find(named.begin(), named.end(), ToLower(name)) != named.end()) continue;
    if (x.decoded && EqualFold(name, "Accept-Encoding")) continue;
    headers = curl_slist_append(headers, fmt::format("{}: {}", name, f.value()).c_str());
  }
  if (req.find(http::field::accept) == req.end()) headers = curl_slist_append(headers, "Accept:");
  if (req.find(http::field::content_type) == req.end()) headers = curl_slist_append(headers, "Content-Type:");
  headers = curl_slist_append(headers, "Expect:");
  curl_slist* resolve = nullptr;
  if (opts_.Resolve) {
    std::string host, port;
    SplitHostPort(authority, &host, &port, scheme == "https" ? "443" : "80");
    std::vector<std::string> addrs;
    if (!IsIPLiteral(host) && resolvable(host, &addrs)) {
      std::string a = addrs.front().find(':') != std::string::npos ? "[" + addrs.front() + "]" : addrs.front();
      resolve = curl_slist_append(resolve, fmt::format("{}:{}:{}", host, port, a).c_str());
    }
  }
  char err[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Only the web's own schemes: a request inside an opened connection may
  // name any address, and one of another scheme (file: above all, which
  // reads this computer's files as the filter's own account) is refused
  // here, the one place every request the filter sends upstream passes.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_SHARE, share_);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
  if (!opts_.Internal.RootCAsPEM.empty()) {
    curl_blob blob{opts_.Internal.RootCAsPEM.data(), opts_.Internal.RootCAsPEM.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
  if (x.decoded) {
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  } else {
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (x.head) {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (s.body && s.body->present()) {
    // The body streams: a known length is passed on as such, a chunked
    // body goes upstream chunked (or as HTTP/2 frames).
    const std::optional<uint64_t> length = s.body->length();
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, length ? static_cast<curl_off_t>(*length) : curl_off_t{-1});
    curl_easy_setopt(c, CURLOPT_READFUNCTION, OnUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &x);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &x);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadPiece);
  } else if (req.method() != http::verb::get) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  }
  // The method as sent, also for a GET with a body (which curl would make a POST).
  const std::string method(req.method_string());
  if (req.method() != http::verb::head) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  if (page) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
  }
  refusedThisComputer = false;
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  if (x.fault) std::rethrow_exception(x.fault);  // for the connection's own wall
  if (x.clientGone || x.discard) return false;  // the browser went away, or the answer was replaced
  if (rc != CURLE_OK) {
    // Part of the answer went out: only closing can tell the browser. A
    // page held whole has sent nothing yet and is answered like any other
    // failure.
    if (x.committed && !x.buffer) return false;
    if (refusedThisComputer) {
      log::Info("refused a request to this computer itself", {{"url", url}});
      return s.WriteAll(PlainAnswer(403, kThisComputer, !x.keep)) && x.keep;
    }
    std::string reason = err[0] ? err : curl_easy_strerror(rc);
    if (x.stalled) {
      reason = fmt::format("the site sent part of the page, then nothing for {} s",
                           std::chrono::duration_cast<std::chrono::seconds>(opts_.PageStallTimeout).count());
    }
    if (rc == CURLE_PEER_FAILED_VERIFICATION) {
      badCertificate(s, req, reason, !x.keep);
      return x.keep;
    }
    log::Debug("the site could not be reached", {{"url", url}, {"err", reason}});
    return s.WriteAll(Answer(502, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                             "Brisel's web filter could not reach this site: " + reason, !x.keep)) &&
           x.keep;
  }
  if (!x.committed && !Commit(&x)) return false;
  if (x.buffer) return finishPage(x) && x.keep;
  if (x.chunked && !s.WriteAll("0\r\n\r\n")) return false;
  return x.keep;
}

}  // namespace brisel::webproxy

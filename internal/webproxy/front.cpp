// The listening port: plain-HTTP proxy requests, the 400 answer for
// anything else, and CONNECT with its pass decisions, tunnels and opened
// (intercepted) connections served by the inner loop.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <algorithm>

#include "internal/base/contain.h"
#include "internal/base/log.h"
#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/webproxy/proxy_impl.h"
#include "internal/webproxy/sensitive.h"

namespace brisel::webproxy {
namespace {

namespace beast = boost::beast;

constexpr std::string_view kNothingHere =
    "This is Brisel's web filter, which browsers on this machine connect through. There is nothing to see here.";
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";

// What one TLS handshake of an opened connection needs in its callbacks.
struct Handshake {
  Issuer* issuer = nullptr;
  std::string host;  // the CONNECT host, used when the client sends no name
  int alert = 0;     // the last alert the client sent
};

int HandshakeIndex() {
  static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

int ServerName(SSL* ssl, int*, void*) {
  auto* hs = static_cast<Handshake*>(SSL_get_ex_data(ssl, HandshakeIndex()));
  if (!hs) return SSL_TLSEXT_ERR_ALERT_FATAL;
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  auto cert = hs->issuer->get(name && *name ? name : hs->host);
  if (!cert || !Present(ssl, **cert)) return SSL_TLSEXT_ERR_ALERT_FATAL;
  return SSL_TLSEXT_ERR_OK;
}

void AlertSeen(const SSL* ssl, int where, int ret) {
  if (!(where & SSL_CB_READ_ALERT)) return;
  auto* hs = static_cast<Handshake*>(SSL_get_ex_data(ssl, HandshakeIndex()));
  if (hs) hs->alert = ret & 0xff;
}

int OnlyHTTP1(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
              void*) {
  static const unsigned char kProto[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* sel = nullptr;
  if (SSL_select_next_proto(&sel, outlen, kProto, sizeof kProto, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = sel;
  return SSL_TLSEXT_ERR_OK;
}

std::string Leftover(beast::flat_buffer& buf) {
  auto d = buf.data();
  return std::string(static_cast<const char*>(d.data()), d.size());
}

}  // namespace

Status Proxy::prepareTLS() {
  serverCtx_ = SSL_CTX_new(TLS_server_method());
  upstreamCtx_ = SSL_CTX_new(TLS_client_method());
  if (!serverCtx_ || !upstreamCtx_) return Fail(Error("making the TLS settings"));
  SSL_CTX_set_min_proto_version(serverCtx_, TLS1_2_VERSION);
  SSL_CTX_set_options(serverCtx_, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_tlsext_servername_callback(serverCtx_, ServerName);
  SSL_CTX_set_alpn_select_cb(serverCtx_, OnlyHTTP1, nullptr);
  SSL_CTX_set_info_callback(serverCtx_, AlertSeen);
  SSL_CTX_set_min_proto_version(upstreamCtx_, TLS1_2_VERSION);
  SSL_CTX_set_verify(upstreamCtx_, SSL_VERIFY_PEER, nullptr);
  if (opts_.Internal.RootCAsPEM.empty()) {
    SSL_CTX_set_default_verify_paths(upstreamCtx_);
  } else {
    BIO* bio = BIO_new_mem_buf(opts_.Internal.RootCAsPEM.data(), static_cast<int>(opts_.Internal.RootCAsPEM.size()));
    while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(SSL_CTX_get_cert_store(upstreamCtx_), x);
      X509_free(x);
    }
    BIO_free(bio);
    ERR_clear_error();
  }
  return Ok();
}

// Whether host:port is this proxy's own listening address (a loop).
bool Proxy::ownAddress(const std::string& host, uint16_t port) const {
  std::string own_host, own_port;
  SplitHostPort(boundAddr, &own_host, &own_port, "");
  // Compared as numbers: "07854" is the same port as "7854".
  if (ParsePort(own_port) != port) return false;
  std::vector<std::string> addrs;
  if (host == "localhost") return true;
  resolvable(host, &addrs);
  for (const auto& a : addrs) {
    if (a == own_host || HasPrefix(a, "127.") || a == "::1" || a == "0.0.0.0" || a == "::") return true;
  }
  return host == "0.0.0.0" || host == "::";
}

bool Proxy::relayable(const std::vector<std::string>& addrs) const {
  return opts_.Internal.RelayToThisComputer ||
         std::ranges::none_of(addrs, [](const std::string& a) { return ThisComputer(a); });
}

bool Proxy::relayable(const sockaddr* a) const { return opts_.Internal.RelayToThisComputer || !ThisComputer(a); }

bool Proxy::nextHead(Stream& s, beast::flat_buffer& buf, BodyParser& parser, int idle, bool fresh) {
  using Clock = std::chrono::steady_clock;
  waiting(s.fd(), true);
  if (!fresh && buf.size() == 0 && !s.Pending()) {
    // Idle between requests: the head's time starts with its first byte.
    s.SetDeadline(idle > 0 ? std::optional(Clock::now() + std::chrono::seconds(idle)) : std::nullopt);
    if (!s.AwaitReadable()) return false;
  }
  s.SetDeadline(Clock::now() + opts_.HeadTimeout);
  const HeadRead r = ReadHead(s, buf, parser);
  s.SetDeadline(std::nullopt);
  waiting(s.fd(), false);
  return r == HeadRead::kRead;
}

void Proxy::serveClient(UniqueFd fd) {
  Stream s(std::move(fd));
  Tracked t(this, s.fd(), false);
  Seated seated{this, s.fd()};
  UpstreamHandle upstream;
  const ClientEnds ends = EndsOf(s.fd());
  s.SetReadTimeout(30);
  // A fault of one connection ends that connection, never the filter.
  if (Status st = Contain([&] { serveRequests(s, ends); }); !st) {
    log::Error("a connection of the web filter met an unexpected error and was closed",
               {{"client", ends.client.addr}, {"err", st.error()}});
    s.WriteAll(PlainAnswer(500, "Brisel's web filter met an unexpected error with this request.", true));
  }
}

void Proxy::serveRequests(Stream& s, const ClientEnds& ends) {
  beast::flat_buffer buf;
  for (bool fresh = true;; fresh = false) {
    BodyParser parser;
    if (!nextHead(s, buf, parser, 0, fresh)) return;
    Request req(parser.get().base());
    if (req.method() == http::verb::connect) {
      connect(s, req, Leftover(buf), ends);
      return;
    }
    RequestBody body(s, buf, parser);
    s.body = &body;
    std::string buffered;
    const bool keep = serveFront(s, req, buffered, ends);
    s.body = nullptr;
    if (!keep || !body.finish()) return;
  }
}

bool Proxy::serveFront(Stream& s, Request& req, std::string&, const ClientEnds& ends) {
  std::string_view target(req.target());
  if (!HasPrefix(ToLower(target.substr(0, 7)), "http://")) {
    return s.WriteAll(PlainAnswer(400, kNothingHere)) && req.keep_alive();
  }
  std::string authority(target.substr(7, target.find_first_of("/?#", 7) - 7));
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // The address names the site: a Host header that says otherwise is
  // replaced, so the request is judged by the host it is sent to.
  req.set(http::field::host, authority);
  std::string host, port;
  SplitHostPort(authority, &host, &port, "80");
  auto number = AddressPort(authority, port);
  if (!number) return s.WriteAll(PlainAnswer(400, number.error().Message(), true)) && false;
  if (ownAddress(ToLower(host), *number)) return s.WriteAll(PlainAnswer(400, kNothingHere)) && req.keep_alive();
  std::string exe;
  bool browser = fromBrowser(req, ends, &exe);
  if (!exe.empty() && opts_.NetworkBlocked && opts_.NetworkBlocked(exe)) {
    log::Info("refused a program that may not use the network", {{"program", exe}});
    return s.WriteAll(PlainAnswer(403, "This program may not use the network.", true)) && false;
  }
  if (!browser || paused()) {
    prepareEncoding(req, adfilter::ReqOther);
    return sendUpstream(s, req, "http", nullptr);
  }
  return forward(s, req, "http");
}

void Proxy::connect(Stream& s, Request& req, std::string leftover, const ClientEnds& ends) {
  std::string host, port;
  SplitHostPort(req.target(), &host, &port, "443");
  host = ToLower(host);
  auto number = AddressPort(req.target(), port);
  if (!number) {
    s.WriteAll(PlainAnswer(400, number.error().Message(), true));
    return;
  }
  // DNS ports and the proxy itself are never relayed: a tunnel there would
  // step around the DNS filter's egress lock or loop back into the proxy.
  if (*number == 53 || *number == 853 || ownAddress(host, *number)) {
    log::Info("refused a connection the filter does not relay", {{"host", host}, {"port", port}});
    s.WriteAll(PlainAnswer(403, "refused", true));
    return;
  }
  const bool is_paused = paused();
  // The filter answers the bait hosts' probes itself, even when the DNS
  // filter blocks their names and the ad filter the whole host.
  const bool bait = baitHost(host);
  if (!is_paused && !bait && !youtubeOnly_->has(host) && opts_.Filter->HostBlocked(host)) {
    log::Debug("refused a connection to a blocked host", {{"host", host}});
    s.WriteAll(PlainAnswer(403, "blocked", true));
    return;
  }
  std::vector<std::string> addrs;
  if (!bait && !resolvable(host, &addrs)) {
    s.WriteAll(PlainAnswer(502, "unreachable", true));
    return;
  }
  // However the name is written (a number, a mapped address, a name that
  // resolves there), a tunnel into this computer itself is never made.
  if (!relayable(addrs)) {
    log::Info("refused a connection to this computer itself", {{"host", host}, {"port", port}});
    s.WriteAll(PlainAnswer(403, "refused", true));
    return;
  }
  std::string exe;
  const bool browser = fromBrowser(req, ends, &exe);
  if (!exe.empty() && opts_.NetworkBlocked && opts_.NetworkBlocked(exe)) {
    log::Info("refused a program that may not use the network", {{"program", exe}, {"host", host}});
    s.WriteAll(PlainAnswer(403, "This program may not use the network.", true));
    return;
  }
  if (!s.WriteAll(kEstablished)) return;
  s.prefix_ = std::move(leftover);
  const bool open = (*number == 443 || opts_.Internal.MitmAnyPort) && !pass_->has(host) && browser && !is_paused &&
                    !neverOpen(host);
  if (open) {
    mitm(s, host);
  } else {
    tunnel(s, host, addrs, *number);
  }
}

void Proxy::tunnel(Stream& client, const std::string& host, const std::vector<std::string>& addrs, uint16_t port) {
  std::vector<std::string> found = addrs;
  if (found.empty() && !resolvable(host, &found)) return;
  if (!relayable(found)) return;
  auto fd = Dial(found.front(), port, 15);
  if (!fd) return;
  Stream site(std::move(*fd));
  Tracked t(this, site.fd(), true);
  client.SetReadTimeout(0);
  std::string first = std::move(client.prefix_);
  Relay(client, site, first, {});
}

void Proxy::mitm(Stream& client, const std::string& host) {
  Handshake hs{issuer_.get(), host, 0};
  SSL* ssl = SSL_new(serverCtx_);
  SSL_set_ex_data(ssl, HandshakeIndex(), &hs);
  client.AttachTLS(ssl);
  client.SetReadTimeout(15);
  // A handshake trickled in byte by byte is a head like any other, but it
  // has its own limit.
  waiting(client.fd(), true);
  client.SetDeadline(std::chrono::steady_clock::now() + opts_.HandshakeTimeout);
  int ok = SSL_accept(ssl);
  client.SetDeadline(std::nullopt);
  waiting(client.fd(), false);
  SSL_set_ex_data(ssl, HandshakeIndex(), nullptr);
  if (ok != 1) {
    ERR_clear_error();
    if (clientRejected(hs.alert)) {
      pass_->learn(host);
      log::Info("a browser refused the filter's certificate for this host; it is passed through unopened from now on",
                {{"host", host}, {"alert", hs.alert}});
    }
    return;
  }
  serveInner(client);
}

void Proxy::serveInner(Stream& s) {
  s.SetReadTimeout(120);
  beast::flat_buffer buf;
  for (;;) {
    BodyParser parser;
    if (!nextHead(s, buf, parser, 120, false)) break;
    Request req(parser.get().base());
    RequestBody body(s, buf, parser);
    s.body = &body;
    std::string_view target(req.target());
    std::string_view path = target.substr(0, target.find('?'));
    bool keep = req.keep_alive();
    if (path == kContinuePath) {
      keep = continuePast(s, req) && keep;
    } else if (path == kShowAnywayPath) {
      keep = showAnyway(s, req) && keep;
    } else if (passedSince(s, req, &keep)) {
      keep = false;
    } else {
      keep = forward(s, req, "https") && keep;
    }
    s.body = nullptr;
    if (!keep || !body.finish()) break;
  }
  SSL_shutdown(s.ssl());
}

}  // namespace brisel::webproxy

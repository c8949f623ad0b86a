// Protocol switches (WebSocket): the request goes to the site over a
// connection of its own, and an answer of 101 turns both connections into
// one two-way byte relay.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <sstream>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

// Sends the request's body, if any, as its head frames it: as it came for a
// known length, in chunks for a chunked one.
bool SendBody(Stream& client, Stream& up) {
  RequestBody* body = client.body;
  if (!body || !body->present()) return true;
  const bool chunked = !body->length();
  std::vector<char> piece(64 * 1024);
  for (;;) {
    auto got = body->read(piece.data(), piece.size());
    if (!got) return false;
    if (*got == 0) return !chunked || up.WriteAll("0\r\n\r\n");
    if (chunked && !up.WriteAll(fmt::format("{:x}\r\n", *got))) return false;
    if (!up.WriteAll({piece.data(), *got}) || (chunked && !up.WriteAll("\r\n"))) return false;
  }
}

}  // namespace

bool Proxy::relayUpgrade(Stream& s, Request& req, std::string_view scheme) {
  namespace beast = boost::beast;
  std::string target(req.target());
  const std::string authority(req[http::field::host]);  // a plain proxy request's was set from its address
  if (!HasPrefix(target, "/")) {
    size_t path = target.find('/', 7);
    req.target(path == std::string::npos ? "/" : target.substr(path));
  }
  std::string host, port;
  SplitHostPort(authority, &host, &port, scheme == "https" ? "443" : "80");
  auto number = AddressPort(authority, port);
  if (!number) {
    s.WriteAll(PlainAnswer(400, number.error().Message(), true));
    return false;
  }
  auto fail = [&](const std::string& why) {
    log::Debug("the site could not be reached", {{"url", authority}, {"err", why}});
    s.WriteAll(Answer(502, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                      "Brisel's web filter could not reach this site: " + why, true));
    return false;
  };
  std::vector<std::string> addrs;
  if (!resolvable(host, &addrs)) return fail("the name does not resolve");
  if (!relayable(addrs)) {
    log::Info("refused a request to this computer itself", {{"host", host}, {"port", port}});
    s.WriteAll(PlainAnswer(403, kThisComputer, true));
    return false;
  }
  auto fd = Dial(addrs.front(), *number, 15);
  if (!fd) return fail(fd.error().Message());
  Stream up(std::move(*fd));
  Tracked t(this, up.fd(), true);
  if (scheme == "https") {
    SSL* ssl = SSL_new(upstreamCtx_);
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
    static const unsigned char kProto[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(ssl, kProto, sizeof kProto);
    up.AttachTLS(ssl);
    if (SSL_connect(ssl) != 1) {
      long v = SSL_get_verify_result(ssl);
      ERR_clear_error();
      if (v != X509_V_OK) {
        badCertificate(s, req, X509_verify_cert_error_string(v), true);
        return false;
      }
      return fail("the TLS handshake failed");
    }
  }
  for (const char* h : {"Proxy-Connection", "Forwarded", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto"}) {
    req.erase(h);
  }
  std::ostringstream os;
  os << req.base();
  if (!up.WriteAll(os.str()) || !SendBody(s, up)) return fail("the site closed the connection");
  beast::flat_buffer ub;
  http::response_parser<http::empty_body> parser;
  boost::system::error_code ec;
  http::read_header(up, ub, parser, ec);
  if (ec) return fail(ec.message());
  std::ostringstream head;
  head << parser.get().base();
  if (!s.WriteAll(head.str())) return false;
  auto rest = ub.data();
  Relay(s, up, {}, std::string_view(static_cast<const char*>(rest.data()), rest.size()));
  return false;
}

}  // namespace brisel::webproxy

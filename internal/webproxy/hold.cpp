// The certificate-error hold page with its signed continue link, the
// redirect that moves requests of a host that now passes onto a tunnel, and
// the learning of sites whose bot protection refuses the filter.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/beast/http/read.hpp>

#include "internal/base/log.h"
#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/webproxy/client_context.h"
#include "internal/webproxy/cname.h"
#include "internal/webproxy/proxy_impl.h"

namespace brisel::webproxy {
namespace {

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The byte a "%XX" at i stands for; none when there is no such escape.
std::optional<char> EscapedByte(std::string_view s, size_t i) {
  if (s[i] != '%' || i + 2 >= s.size()) return std::nullopt;
  auto byte = ParseHex<uint8_t>(s.substr(i + 1, 2));
  if (!byte) return std::nullopt;
  return static_cast<char>(*byte);
}

std::string QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (auto byte = EscapedByte(s, i)) {
      out += *byte;
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of key in the request's query, unescaped.
std::string QueryValue(std::string_view target, std::string_view key) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return "";
  for (auto part : Split(target.substr(q + 1), "&")) {
    size_t eq = part.find('=');
    if (std::string_view(part).substr(0, eq) == key) return eq == std::string::npos ? "" : QueryUnescape(part.substr(eq + 1));
  }
  return "";
}

}  // namespace

std::function<bool(const Context& ctx, const std::string& host)> BehindAkamai = [](const Context& ctx,
                                                                                      const std::string& host) {
  return CNAMEIntoAkamai(ctx, host, SystemNameServers());
};

std::string Exchange::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

std::string Proxy::continueToken(std::string_view host) const {
  std::string h = HostOnly(host);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), continueKey_, sizeof continueKey_, reinterpret_cast<const unsigned char*>(h.data()), h.size(),
       mac, &len);
  std::string out;
  for (int i = 0; i < 16; i++) out += fmt::format("{:02x}", mac[i]);
  return out;
}

void Proxy::badCertificate(Stream& s, const Request& req, const std::string& reason, bool close) {
  std::string host = HostOnly(req[http::field::host]);
  log::Warn("a site's certificate did not verify; the page is held back", {{"host", host}, {"err", reason}});
  if (req.method() == http::verb::get && req["Sec-Fetch-Dest"] == "document") {
    std::string link = fmt::format("{}?t={}&to={}", kContinuePath, continueToken(host), QueryEscape(req.target()));
    s.WriteAll(Answer(502,
                      {{"Content-Type", "text/html; charset=utf-8"},
                       {"Cache-Control", "no-store"},
                       {"Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'"}},
                      HoldPage(host, reason, link), close));
    return;
  }
  s.WriteAll(Answer(502, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}},
                    "Brisel's web filter could not confirm this site's certificate.", close));
}

bool Proxy::continuePast(Stream& s, const Request& req) {
  std::string host = HostOnly(req[http::field::host]);
  std::string token = QueryValue(req.target(), "t");
  std::string want = continueToken(host);
  if (token.size() != want.size() || CRYPTO_memcmp(token.data(), want.data(), want.size()) != 0) {
    return s.WriteAll(PlainAnswer(403, "This link is not one Brisel made.")) && req.keep_alive();
  }
  std::string to = QueryValue(req.target(), "to");
  if (to.empty() || to[0] != '/' || HasPrefix(to, "//") || HasPrefix(to, "/\\")) {
    to.clear();
    to.push_back('/');
  }
  pass_->learn(host);
  log::Warn("passing a site through at the person's request, though its certificate did not verify", {{"host", host}});
  s.WriteAll(Answer(303, {{"Location", to}, {"Cache-Control", "no-store"}}, "", true));
  return false;
}

bool Proxy::passedSince(Stream& s, const Request& req, bool* keep) {
  std::string host = HostOnly(req[http::field::host]);
  if (!pass_->has(host)) return false;
  *keep = false;
  if (req.method() == http::verb::get || req.method() == http::verb::head) {
    s.WriteAll(Answer(307, {{"Location", std::string(req.target())}}, "", true));
  } else {
    s.WriteAll(Answer(503, {}, "", true));
  }
  return true;
}

bool Proxy::refusedAsBot(Exchange& x) {
  if (x.status != 403 || !EqualFold(x.header("Server"), "AkamaiGHost")) return false;
  const Request& req = *x.req;
  if (req.method() != http::verb::get || req["Sec-Fetch-Dest"] != "document" || req["Sec-Fetch-Mode"] != "navigate") {
    return false;
  }
  std::string host = HostOnly(req[http::field::host]);
  if (host.empty()) return false;
  // Asked on the request's behalf: a browser that leaves meanwhile ends
  // the look-ups, and with them this connection's thread.
  const ClientContext request(stopping_, x.client->fd());
  if (!BehindAkamai(Context::WithTimeout(request.Get(), Duration(opts_.CNAMETimeout)), host)) return false;
  pass_->learn(host);
  log::Info("a site behind Akamai's bot protection refused the filter; it is passed through unopened from now on",
            {{"host", host}});
  x.keep = false;
  x.client->WriteAll(Answer(307, {{"Location", std::string(req.target())}, {"Cache-Control", "no-store"}}, "", true));
  return true;
}

}  // namespace brisel::webproxy

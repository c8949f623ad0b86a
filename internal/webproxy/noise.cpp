// Fingerprint noise on the filter's side: seeds, exceptions, client hints
// and the worker-script insertion point.
#include "internal/webproxy/noise.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <re2/re2.h>

#include <charconv>

#include "internal/base/text.h"
#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::webproxy {
namespace {

std::string Trimmed(std::string_view host) {
  std::string h = ToLower(host);
  if (HasSuffix(h, ".")) h.pop_back();
  return h;
}

}  // namespace

std::vector<std::string> noiseExceptions(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string s = ToLower(TrimSpace(e));
    if (HasPrefix(s, "www.")) s = s.substr(4);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

bool offFor(std::string_view host, const std::vector<std::string>& except) {
  std::string h = Trimmed(host);
  for (const auto& e : except) {
    if (underDomain(h, e)) return true;
  }
  return false;
}

bool hintsFor(const std::vector<std::string>& except, const adfilter::Request& d) {
  return !offFor(d.Host, except) && (d.SourceHost.empty() || !offFor(d.SourceHost, except));
}

void quietHints(HTTPRequest& req) {
  static const RE2 kVersion("\"(\\d+)(?:\\.\\d+)+\"");
  for (std::string_view name : {"Sec-CH-UA-Full-Version", "Sec-CH-UA-Full-Version-List"}) {
    std::string v(headerOf(req, name));
    if (v.empty()) continue;
    RE2::GlobalReplace(&v, kVersion, "\"\\1.0.0.0\"");
    req.set(boost::beast::string_view(name.data(), name.size()), v);
  }
  for (std::string_view name : {"Sec-CH-Device-Memory", "Device-Memory"}) {
    std::string v(TrimSpace(headerOf(req, name)));
    if (req.find(boost::beast::string_view(name.data(), name.size())) == req.end() || headerOf(req, name).empty()) {
      continue;
    }
    double n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    const auto key = boost::beast::string_view(name.data(), name.size());
    if (ec != std::errc() || end != v.data() + v.size() || !(n > 0)) {
      req.erase(key);
    } else {
      req.set(key, n > 4 ? "8" : "4");
    }
  }
}

uint32_t PageNoise::seedOf(std::string_view host) {
  std::call_once(once_, [this] {
    if (RAND_bytes(key_, sizeof key_) != 1) RAND_priv_bytes(key_, sizeof key_);
  });
  std::string h = Trimmed(host);
  std::string_view site = publicsuffix::Registrable(h);
  if (site.empty()) site = h;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(site.data()), site.size(), mac, &len);
  return uint32_t(mac[0]) << 24 | uint32_t(mac[1]) << 16 | uint32_t(mac[2]) << 8 | uint32_t(mac[3]);
}

std::optional<uint32_t> PageNoise::seedFor(const std::vector<std::string>& except, const adfilter::Request& d) {
  if (offFor(d.Host, except)) return std::nullopt;
  if (d.Type == adfilter::ReqSubdocument) {
    if (d.SourceHost.empty()) {
      unsigned char b[4] = {};
      RAND_bytes(b, sizeof b);
      return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    }
    if (offFor(d.SourceHost, except)) return std::nullopt;
    return seedOf(d.SourceHost);
  }
  return seedOf(d.Host);
}

std::string noiseScript(uint32_t seed) {
  return ReplaceAll(pageScript("noise.js"), "__SEED__", std::to_string(seed));
}

std::string noiseTag(uint32_t seed, std::string_view nonce) { return scriptTag(noiseScript(seed), nonce); }

std::string prependScript(std::string_view script, std::string_view text) {
  static const RE2 kPrologue(
      "(?s)^(?:\\x{FEFF})?(?:[ \\t\\r\\n\\f\\v]+|/\\*.*?\\*/|//[^\\n]*(?:\\n|$))*"
      "(?:'use strict'|\"use strict\");?");
  std::string_view window = script.substr(0, std::min<size_t>(script.size(), 4096));
  size_t at = 0;
  re2::StringPiece in(window.data(), window.size()), whole;
  if (kPrologue.Match(in, 0, in.size(), RE2::ANCHOR_START, &whole, 1)) {
    at = whole.size();
  } else if (HasPrefix(script, "\xEF\xBB\xBF")) {
    at = 3;
  }
  std::string out;
  out.reserve(script.size() + text.size() + 2);
  out.append(script.substr(0, at)).append("\n").append(text).append("\n").append(script.substr(at));
  return out;
}

}  // namespace brisel::webproxy

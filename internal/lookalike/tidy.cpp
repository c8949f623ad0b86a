// Tidy: what a user typed as one of their own sites, reduced to the
// registrable domain that the matcher protects.
#include <arpa/inet.h>
#include <idn2.h>


#include "internal/base/text.h"
#include "internal/lookalike/lookalike.h"
#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::lookalike {
namespace {

// The host of "host:port" or "[v6]:port"; the text unchanged when it does
// not split that way (a bare IPv6 address has too many colons).
std::string_view HostOfHostPort(std::string_view s) {
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == ':' &&
        s.find_first_of("[]", close + 1) == std::string_view::npos) {
      return s.substr(1, close - 1);
    }
    return s;
  }
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) return s;
  if (s.find_first_of("[]") != std::string_view::npos) return s;
  return s.substr(0, colon);
}

bool IsIP(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// IDNA lookup (UTS #46, non-transitional, with hyphen, joiner and bidi
// checks). libidn2 silently drops ASCII that the STD3 rules forbid, so those
// rules are applied to its result here instead: letters, digits and hyphens
// in non-empty labels only.
bool ToASCII(const std::string& host, std::string* out) {
  char* ascii = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(host.c_str()),
                          reinterpret_cast<uint8_t**>(&ascii), IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return false;
  *out = ascii;
  idn2_free(ascii);
  if (out->empty() || out->front() == '.' || out->back() == '.') return false;
  if (out->find("..") != std::string::npos) return false;
  for (char c : *out) {
    bool ldh = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ldh) return false;
  }
  return true;
}

}  // namespace

Result<std::string> Tidy(std::string_view text) {
  std::string s = ToLower(TrimSpace(text));
  if (size_t scheme = s.find("://"); scheme != std::string::npos) s = s.substr(scheme + 3);
  if (size_t slash = s.find('/'); slash != std::string::npos) s.resize(slash);
  s = std::string(HostOfHostPort(s));
  if (s.starts_with("www.")) s = s.substr(4);
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.empty()) return Fail(Error("no website given"));
  if (IsIP(s)) return Fail(Errorf("{} is an address, not a website", Quote(text)));
  std::string ascii;
  if (!ToASCII(s, &ascii) || ascii.find('.') == std::string::npos) {
    return Fail(Errorf("{} is not a website's name", Quote(text)));
  }
  publicsuffix::Suffix sx = publicsuffix::Lookup(ascii);
  if (sx.text.empty() || sx.text.size() >= ascii.size()) {
    return Fail(Errorf("{} is not a website's name", Quote(text)));
  }
  std::string_view rest = std::string_view(ascii).substr(0, ascii.size() - sx.text.size() - 1);
  size_t dot = rest.rfind('.');
  std::string_view label = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  return std::string(label) + "." + std::string(sx.text);
}

}  // namespace brisel::lookalike

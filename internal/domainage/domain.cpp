#include <arpa/inet.h>
#include <openssl/evp.h>

#include "internal/base/text.h"
#include "internal/domainage/core.h"
#include "internal/publicsuffix/publicsuffix.h"

namespace brisel::domainage {
namespace {

bool IsIP(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string s(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

std::optional<std::string> Domain(std::string_view host) {
  std::string name = ToLower(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || IsIP(name)) return std::nullopt;
  // The ICANN suffix: a private suffix gives way to what lies beneath it.
  publicsuffix::Suffix sx = publicsuffix::Lookup(name);
  std::string suffix(sx.text);
  bool icann = sx.icann;
  while (!icann) {
    size_t dot = suffix.find('.');
    if (dot == std::string::npos) return std::nullopt;  // an unknown top-level label
    std::string rest = suffix.substr(dot + 1);
    publicsuffix::Suffix again = publicsuffix::Lookup(rest);
    suffix = std::string(again.text);
    icann = again.icann;
  }
  if (suffix.empty() || suffix.size() >= name.size()) return std::nullopt;
  std::string_view front = std::string_view(name).substr(0, name.size() - suffix.size() - 1);
  size_t dot = front.rfind('.');
  std::string_view label = dot == std::string_view::npos ? front : front.substr(dot + 1);
  if (label.empty()) return std::nullopt;
  return std::string(label) + "." + suffix;
}

std::string KeyOf(std::string_view domain) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(domain.data(), domain.size(), sum, &len, EVP_sha256(), nullptr);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(sum), 16));
}

}  // namespace brisel::domainage

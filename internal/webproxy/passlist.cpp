// The pass list and the small text helpers of the proxy.
#include <arpa/inet.h>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/webproxy/proxy_impl.h"
#include "internal/webproxy/sensitive.h"

namespace brisel::webproxy {
namespace {

constexpr Duration kLearnFor = std::chrono::hours(6);
constexpr size_t kMaxLearned = 4096;

std::string Canonical(std::string_view host) {
  std::string h = ToLower(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

}  // namespace

PassList::PassList(const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    std::string s = ToLower(TrimSpace(e));
    if (s.empty()) continue;
    if (HasPrefix(s, "*.")) {
      suffix_.push_back(s.substr(2));
    } else {
      exact_.insert(s);
    }
  }
}

bool PassList::has(std::string_view host) const {
  std::string h = Canonical(host);
  if (exact_.contains(h)) return true;
  for (const auto& s : suffix_) {
    if (h == s || (h.size() > s.size() && HasSuffix(h, s) && h[h.size() - s.size() - 1] == '.')) return true;
  }
  if (listedSensitive(h)) return true;
  std::shared_lock lock(mu_);
  auto it = learned_.find(h);
  return it != learned_.end() && it->second > Time::Now();
}

void PassList::learn(std::string_view host) {
  std::string h = Canonical(host);
  if (h.empty()) return;
  std::unique_lock lock(mu_);
  if (learned_.size() > kMaxLearned) learned_.clear();
  learned_[h] = Time::Now() + kLearnFor;
}

size_t PassList::learnedCount() const {
  std::shared_lock lock(mu_);
  return learned_.size();
}

std::string HostOnly(std::string_view hostport) {
  std::string host, port;
  SplitHostPort(hostport, &host, &port, "");
  return ToLower(host);
}

void SplitHostPort(std::string_view hp, std::string* host, std::string* port, std::string_view def) {
  *port = std::string(def);
  if (!hp.empty() && hp.front() == '[') {
    size_t close = hp.find(']');
    if (close != std::string_view::npos) {
      *host = std::string(hp.substr(1, close - 1));
      if (close + 1 < hp.size() && hp[close + 1] == ':') *port = std::string(hp.substr(close + 2));
      return;
    }
  }
  size_t colon = hp.rfind(':');
  if (colon != std::string_view::npos && hp.find(':') == colon) {
    *host = std::string(hp.substr(0, colon));
    *port = std::string(hp.substr(colon + 1));
    return;
  }
  *host = std::string(hp);
}

Result<uint16_t> AddressPort(std::string_view address, std::string_view port) {
  auto n = ParsePort(port);
  if (!n) return Fail(Wrapf(n.error(), "the address {} has no usable port", Quote(address)));
  return *n;
}

bool IsIPLiteral(std::string_view host) {
  unsigned char b[16];
  std::string h(host);
  return inet_pton(AF_INET, h.c_str(), b) == 1 || inet_pton(AF_INET6, h.c_str(), b) == 1;
}

bool clientRejected(int alert) {
  // bad_certificate, unsupported_certificate, certificate_unknown,
  // unknown_ca, access_denied (RFC 8446, section 6).
  return alert == 42 || alert == 43 || alert == 46 || alert == 48 || alert == 49;
}

}  // namespace brisel::webproxy

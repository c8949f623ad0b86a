#include "internal/uishell/admit.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

namespace brisel::uishell {

Refusal AdmitFile(const Expected& want, const Presented& got) {
  if (got.host != want.host) return Refusal::kHost;
  if (got.origin && *got.origin != want.origin) return Refusal::kOrigin;
  if (got.fetchSite && *got.fetchSite != "same-origin" && *got.fetchSite != "none") return Refusal::kFetchSite;
  return Refusal::kNone;
}

Refusal AdmitCall(const Expected& want, const Presented& got) {
  if (got.host != want.host) return Refusal::kHost;
  if (!got.origin || *got.origin != want.origin) return Refusal::kOrigin;
  if (got.fetchSite && *got.fetchSite != "same-origin") return Refusal::kFetchSite;
  if (!got.token || want.token.empty() || !SameSecret(*got.token, want.token)) return Refusal::kToken;
  return Refusal::kNone;
}

Refusal AdmitLaunch(const Expected& want, const Presented& got) {
  Presented withToken = got;
  withToken.token = want.token;
  return AdmitCall(want, withToken);
}

std::string LaunchCodes::Issue() {
  std::string code = NewToken();
  if (code.empty()) return code;
  std::lock_guard lock(mu_);
  codes_.push_back(code);
  if (codes_.size() > kKept) codes_.pop_front();
  return code;
}

bool LaunchCodes::Redeem(std::string_view code) {
  std::lock_guard lock(mu_);
  for (auto it = codes_.begin(); it != codes_.end(); ++it) {
    if (!SameSecret(*it, code)) continue;
    codes_.erase(it);
    return true;
  }
  return false;
}

std::string NewToken() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return "";
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

bool SameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brisel::uishell

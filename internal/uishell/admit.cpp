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

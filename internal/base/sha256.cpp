// The direct functions are marked deprecated in OpenSSL 3 in favour of the
// provider interface, whose start-up cost is what this file avoids.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "internal/base/sha256.h"

#include "internal/base/text.h"

namespace brisel {

Sha256::Sha256() { SHA256_Init(&ctx_); }

void Sha256::Update(std::string_view data) { SHA256_Update(&ctx_, data.data(), data.size()); }

Sha256Sum Sha256::Sum() {
  Sha256Sum out;
  SHA256_Final(out.data(), &ctx_);
  return out;
}

Sha256Sum Sha256Of(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.Sum();
}

std::string Sha256Hex(std::string_view data) {
  const Sha256Sum sum = Sha256Of(data);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

}  // namespace brisel

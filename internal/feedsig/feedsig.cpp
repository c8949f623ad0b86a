#include "internal/feedsig/feedsig.h"

#include <memory>

#include <openssl/evp.h>

#include "internal/base/number.h"
#include "internal/base/text.h"

namespace brisel::feedsig {
namespace {

// The maker's key for the messages feed; only the maker holds its private
// half.
constexpr std::string_view kMessagesKey = "a1ca2410ba8a49267c2615e5b5921410c4a8ba984a36ec6c35d47c08e0445170";

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MDCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string normalise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': case '\r': case '\n': case ' ': case '-': case '_': continue;
      case 'I': case 'i': case 'L': case 'l': out += '1'; continue;
      case 'O': case 'o': out += '0'; continue;
      default: break;
    }
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

Result<std::string> Decode(std::string_view text) {
  const std::string n = normalise(text);
  std::string out;
  // The base decoder forgives trailing padding; a signature line has none.
  if (n.find_first_not_of(kAlphabet) != std::string::npos || !CrockfordDecode(n, &out)) {
    return Fail(Errorf("not base32: {}", Quote(n)));
  }
  return out;
}

std::string Encode(std::string_view bytes) { return CrockfordEncode(bytes); }

bool Verify(std::string_view key, std::string_view message, std::string_view signature) {
  if (key.size() != kKeyBytes || signature.size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, PKeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, MDCtxFree> md(EVP_MD_CTX_new());
  if (!pkey || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> KeyFromHex(std::string_view hex) {
  std::string key;
  if (!HexDecode(hex, &key)) {
    return Fail(Errorf("the built-in key is not hex: {}", Quote(hex)));
  }
  if (key.size() != kKeyBytes) {
    return Fail(Errorf("the built-in key is {} bytes, want {}", key.size(), kKeyBytes));
  }
  return key;
}

Result<std::string> builtinVerifier() { return KeyFromHex(kMessagesKey); }

std::optional<Time> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  const auto year = ParseInt<int>(y, 0, 9999), month = ParseInt<int>(m, 1, 12), day = ParseInt<int>(d, 1, 31);
  if (!year || !month || !day) return std::nullopt;
  const Time t = Time::UTC(*year, *month, *day);
  // Day 31 of a 30-day month rolls over; such a date does not exist.
  const CivilTime c = t.UTCCivil();
  if (c.year != *year || c.month != *month || c.day != *day) return std::nullopt;
  return t;
}

}  // namespace brisel::feedsig

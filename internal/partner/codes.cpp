#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cctype>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/layout/layout.h"
#include "internal/partner/partner.h"

namespace brisel::partner {
namespace {

// Fixed labels mixed into the hashes so a key's identifier and a code's hash
// can never be mistaken for any other SHA-256 of the same bytes. The
// interface carries the same values; changing them orphans every key file.
constexpr char kIDLabel[] = "Brisel partner key v1";    // 21 + NUL = 22 bytes
constexpr char kCodeLabel[] = "Brisel partner code v1"; // 22 + NUL = 23 bytes
static_assert(sizeof kIDLabel == 22 && sizeof kCodeLabel == 23);

constexpr int64_t kStepSeconds = 30;
constexpr char kBackupAlphabet[] = "23456789ABCDEFGHJKMNPQRSTVWXYZ";

std::string sha256(std::string_view label_with_nul, std::string_view data) {
  std::string in(label_with_nul);
  in.append(data);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The typed code with blanks and dashes gone, ends trimmed.
std::string cleanCode(std::string_view code) {
  std::string out;
  for (char c : TrimSpace(code)) {
    if (c != ' ' && c != '-') out.push_back(c);
  }
  return out;
}

// The secret's bytes (white space anywhere, letter case and trailing '='
// ignored); false when it does not decode to at least 10 bytes.
bool decodeSecret(std::string_view secret, std::string* out) {
  std::string t;
  for (char c : secret) {
    if (!std::isspace(static_cast<unsigned char>(c))) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  while (!t.empty() && t.back() == '=') t.pop_back();
  return Base32Decode(t, out) && out->size() >= 10;
}

// Compares without stopping at the first difference, so the time taken
// tells nothing about how much of a code was right.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Status randomBytes(unsigned char* buf, int n) {
  if (RAND_bytes(buf, n) != 1) return Fail(Errorf("the random source failed"));
  return Ok();
}

}  // namespace

bool sameHash(std::string_view a, std::string_view b) { return sameText(a, b); }

Result<std::string> NewSecret() {
  unsigned char b[20];
  if (Status st = randomBytes(b, sizeof b); !st) return Fail(Wrapf(st.error(), "generating a partner key"));
  return Base32Encode(std::string_view(reinterpret_cast<char*>(b), sizeof b), false);
}

bool IsBackupCode(std::string_view text) {
  if (text.size() != 9 || text[4] != '-') return false;
  for (size_t i = 0; i < text.size(); i++) {
    if (i != 4 && std::string_view(kBackupAlphabet).find(text[i]) == std::string_view::npos) return false;
  }
  return true;
}

Result<std::pair<std::vector<std::string>, std::vector<std::string>>> NewBackupCodes() {
  std::vector<std::string> codes, hashes;
  for (int i = 0; i < 8; i++) {
    unsigned char b[8];
    if (Status st = randomBytes(b, sizeof b); !st) return Fail(Wrapf(st.error(), "generating backup codes"));
    std::string code;
    for (int j = 0; j < 8; j++) {
      code.push_back(kBackupAlphabet[b[j] % 30]);
      if (j == 3) code.push_back('-');
    }
    hashes.push_back(hashCode(code));
    codes.push_back(std::move(code));
  }
  return std::pair{std::move(codes), std::move(hashes)};
}

Result<std::string> ID(std::string_view secret) {
  std::string bytes;
  if (!decodeSecret(secret, &bytes)) return Fail(Errorf("not a partner key"));
  return hex(sha256(std::string_view(kIDLabel, sizeof kIDLabel), bytes).substr(0, 8));
}

std::string hashCode(std::string_view code) {
  std::string c = cleanCode(code);
  for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return hex(sha256(std::string_view(kCodeLabel, sizeof kCodeLabel), c));
}

std::string CodeAt(std::string_view key, int64_t step) {
  unsigned char msg[8];
  for (int i = 7; i >= 0; i--) {
    msg[i] = static_cast<unsigned char>(step & 0xff);
    step >>= 8;
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, d, &n);
  int off = d[n - 1] & 0x0f;
  uint32_t v = (static_cast<uint32_t>(d[off] & 0x7f) << 24) | (static_cast<uint32_t>(d[off + 1]) << 16) |
               (static_cast<uint32_t>(d[off + 2]) << 8) | d[off + 3];
  return fmt::format("{:06d}", v % 1000000);
}

bool Match(std::string_view secret, std::string_view code, Time now, int64_t* step) {
  std::string key;
  std::string c = cleanCode(code);
  if (c.size() != 6 || !decodeSecret(secret, &key)) return false;
  int64_t at = now.UnixSeconds() / kStepSeconds;
  for (int64_t s = at - 1; s <= at + 1; s++) {
    if (sameText(CodeAt(key, s), c)) {
      if (step) *step = s;
      return true;
    }
  }
  return false;
}

std::string URI(std::string_view secret, std::string_view account) {
  // The label is one path segment: everything but unreserved characters and
  // the colon is escaped; query values escape everything but unreserved.
  auto escape = [](std::string_view s, bool keep_colon) {
    std::string out;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_colon && c == ':')) {
        out.push_back(static_cast<char>(c));
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  };
  return fmt::format("otpauth://totp/{}?algorithm=SHA1&digits=6&issuer=Brisel&period=30&secret={}",
                     escape("Brisel:" + std::string(account), true), escape(secret, false));
}

std::string KeyPath(std::string_view settings_path) { return layout::PathIn(DirName(settings_path), layout::File::kPartnerKey); }
std::string ReleasePath(std::string_view settings_path) {
  return layout::PathIn(DirName(settings_path), layout::File::kPartnerRelease);
}

}  // namespace brisel::partner

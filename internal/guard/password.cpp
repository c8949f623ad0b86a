#include "internal/guard/password.h"

#include <limits>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include "internal/base/number.h"
#include "internal/base/text.h"
#include "internal/guard/argon2id.h"

namespace brisel::guard {
namespace {

constexpr int kMinPasswordLength = 8;
constexpr uint32_t kVersion = 19;
constexpr uint32_t kMemory = 65536;
constexpr uint32_t kTime = 3;
constexpr uint8_t kThreads = 4;
constexpr size_t kSaltLength = 16;
constexpr size_t kKeyLength = 32;
// Stored parameters beyond these are refused rather than derived: a
// damaged or planted text must not make a check allocate without bound.
constexpr uint32_t kMaxMemory = 1 << 20;  // KiB: 1 GiB

// Code points in UTF-8 text; a byte that starts no valid sequence counts as
// one code point by itself, and counting goes on with the next byte.
size_t CountCodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    i += len;
  }
  return n;
}

// A decimal number that must fit T.
template <class T>
Result<T> ParseNumber(std::string_view s, std::string_view name) {
  auto v = ParseInt<T>(s);
  if (!v) return Fail(Errorf("{} {} is not a number that fits {} bits", name, Quote(s), sizeof(T) * 8));
  return *v;
}

// Unpadded standard base64, strictly: no padding, no other characters.
Result<std::string> DecodeRawBase64(std::string_view s) {
  if (s.find('=') != std::string_view::npos || s.size() % 4 == 1) {
    return Fail(Errorf("illegal base64 data of length {}", s.size()));
  }
  std::string out;
  if (!Base64Decode(s, &out)) return Fail(Errorf("illegal base64 data"));
  return out;
}

Result<ArgonParams> ParseParams(std::string_view part) {
  std::vector<std::string> kv = Split(part, ",");
  if (kv.size() != 3 || !HasPrefix(kv[0], "m=") || !HasPrefix(kv[1], "t=") || !HasPrefix(kv[2], "p=")) {
    return Fail(Errorf("expected m=<n>,t=<n>,p=<n>, got {}", Quote(part)));
  }
  auto m = ParseNumber<uint32_t>(std::string_view(kv[0]).substr(2), "m");
  if (!m) return Fail(m.error());
  auto t = ParseNumber<uint32_t>(std::string_view(kv[1]).substr(2), "t");
  if (!t) return Fail(t.error());
  auto p = ParseNumber<uint8_t>(std::string_view(kv[2]).substr(2), "p");
  if (!p) return Fail(p.error());
  return ArgonParams{*m, *t, *p};
}

Status Usable(const Hash::Decoded& d) {
  const ArgonParams& p = d.params;
  if (p.time == 0 || p.threads == 0 || p.memory < 8u * p.threads || p.memory > kMaxMemory ||
      d.salt.size() < 8 || d.key.size() < 4) {
    return Fail(Errorf("password hash parameters are unusable: m={}, t={}, p={}, salt {} bytes, key {} bytes",
                       p.memory, p.time, p.threads, d.salt.size(), d.key.size()));
  }
  return Ok();
}

}  // namespace

Result<Hash::Decoded> Hash::decode() const {
  std::vector<std::string> parts = Split(text_, "$");
  if (parts.size() != 6 || parts[1] != "argon2id") return Fail(Errorf("password hash is not in argon2id format"));
  if (!HasPrefix(parts[2], "v=")) {
    return Fail(Wrapf(Errorf("expected v=<n>, got {}", Quote(parts[2])), "password hash has no version"));
  }
  auto version = ParseNumber<uint32_t>(std::string_view(parts[2]).substr(2), "v");
  if (!version) return Fail(Wrapf(version.error(), "password hash has no version"));
  if (*version != kVersion) {
    return Fail(Errorf("password hash uses argon2 version {}, this build supports {}", *version, kVersion));
  }
  auto params = ParseParams(parts[3]);
  if (!params) return Fail(Wrapf(params.error(), "password hash parameters are unreadable"));
  auto salt = DecodeRawBase64(parts[4]);
  if (!salt) return Fail(Wrapf(salt.error(), "password hash salt is unreadable"));
  auto key = DecodeRawBase64(parts[5]);
  if (!key) return Fail(Wrapf(key.error(), "password hash is unreadable"));
  if (salt->empty() || key->empty()) return Fail(Errorf("password hash is empty"));
  return Decoded{*params, std::move(*salt), std::move(*key)};
}

Status Hash::Verify(std::string_view password) const {
  auto d = decode();
  if (!d) return Fail(d.error());
  if (auto st = Usable(*d); !st) return st;
  Argon2idInput in;
  in.password = password;
  in.salt = d->salt;
  in.memory_kib = d->params.memory;
  in.passes = d->params.time;
  in.lanes = d->params.threads;
  in.key_length = d->key.size();
  auto key = DeriveArgon2id(in);
  if (!key) return Fail(key.error());
  // Same length by construction; CRYPTO_memcmp examines every byte.
  if (key->size() == d->key.size() && CRYPTO_memcmp(key->data(), d->key.data(), key->size()) == 0) return Ok();
  return Fail(Error(ErrIncorrectPassword));
}

Result<Hash> NewHash(std::string_view password) {
  if (CountCodePoints(password) < static_cast<size_t>(kMinPasswordLength)) {
    return Fail(Errorf("password must be at least {} characters", kMinPasswordLength));
  }
  std::string salt(kSaltLength, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return Fail(Wrapf(Error(buf), "generating salt"));
  }
  Argon2idInput in;
  in.password = password;
  in.salt = salt;
  in.memory_kib = kMemory;
  in.passes = kTime;
  in.lanes = kThreads;
  in.key_length = kKeyLength;
  auto key = DeriveArgon2id(in);
  if (!key) return Fail(key.error());
  return Hash(fmt::format("$argon2id$v={}$m={},t={},p={}${}${}", kVersion, kMemory, kTime, kThreads,
                          Base64Encode(salt, false), Base64Encode(*key, false)));
}

}  // namespace brisel::guard

// The settings password hash: the password is never stored, only its
// Argon2id hash in the PHC text form
// "$argon2id$v=19$m=65536,t=3,p=4$<salt>$<key>" (unpadded standard base64).
// NewHash makes one; Verify checks a typed password against it in constant
// time.
// Thread safety: stateless; safe for concurrent use. One derivation holds
// 64 MiB and up to 4 threads while it runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel::guard {

// A wrong password; tested by identity (Is(err, ErrIncorrectPassword)).
inline constexpr ErrorKind ErrIncorrectPassword{"incorrect password"};

// The parameters read back from a hash text.
struct ArgonParams {
  uint32_t memory = 0;  // KiB
  uint32_t time = 0;    // passes
  uint8_t threads = 0;  // lanes
};

// One password hash text.
class Hash {
 public:
  struct Decoded {
    ArgonParams params;
    std::string salt;
    std::string key;
  };

  Hash() = default;
  explicit Hash(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }
  friend bool operator==(const Hash&, const Hash&) = default;

  // No error on a match; ErrIncorrectPassword on a mismatch; the error of
  // decode for a damaged text (never reported as a wrong password). A text
  // whose parameters cannot be derived (t or p of 0, memory below 8 KiB a
  // lane or above 1 GiB, a salt under 8 bytes, a key under 4 bytes) is
  // refused with "password hash parameters are unusable: ..." and never
  // matches.
  [[nodiscard]] Status Verify(std::string_view password) const;

  // Reads the text. Errors: "password hash is not in argon2id format",
  // "password hash has no version: <cause>", "password hash uses argon2 version
  // {}, this build supports {}", "password hash parameters are unreadable:
  // <cause>", "password hash salt is unreadable: <cause>", "password hash is
  // unreadable: <cause>", "password hash is empty".
  [[nodiscard]] Result<Decoded> decode() const;

 private:
  std::string text_;
};

// Hashes a password of at least 8 characters (Unicode code points) with a
// fresh 16-byte salt, m=65536 KiB, t=3, p=4 and a 32-byte key. Errors:
// "password must be at least 8 characters", "generating salt: <cause>".
[[nodiscard]] Result<Hash> NewHash(std::string_view password);

}  // namespace brisel::guard

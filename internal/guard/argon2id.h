// The one Argon2id derivation the password hash uses, through libargon2's
// argon2_ctx (so the optional secret and associated data of RFC 9106 can be
// given; the password hash gives neither).
// Thread safety: stateless; safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel::guard {

struct Argon2idInput {
  std::string_view password;
  std::string_view salt;
  std::string_view secret;           // empty: none
  std::string_view associated_data;  // empty: none
  uint32_t memory_kib = 0;
  uint32_t passes = 0;
  uint32_t lanes = 0;
  size_t key_length = 0;
};

// Derives the key (Argon2 version 0x13). Errors carry libargon2's message:
// "argon2id: <message>".
[[nodiscard]] Result<std::string> DeriveArgon2id(const Argon2idInput& in);

}  // namespace brisel::guard

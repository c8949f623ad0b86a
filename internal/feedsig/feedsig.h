// What the two signed feeds (the release note and the maker's messages)
// share: the signature line's text form (Crockford base32, forgiving of
// case, look-alike letters and separators), the Ed25519 check, the calendar
// dates they carry, and the messages feed's built-in verification key.
// Nothing a feed says is trusted before its signature checks against a key
// built into the program.
// Thread safety: free of shared state; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel::feedsig {

// An Ed25519 public key and signature, in bytes.
inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kSignatureBytes = 64;

// The canonical base32 form of a signature text: tabs, carriage returns,
// line feeds, blanks, "-" and "_" dropped; I, i, L, l read as 1 and O, o as
// 0; other lower-case letters made upper case; anything else kept.
std::string normalise(std::string_view text);

// The bytes of a signature text (normalised, then Crockford base32 without
// padding). Error: "not base32: {:?}" with the normalised text.
[[nodiscard]] Result<std::string> Decode(std::string_view text);

// The text form of bytes, as the maker writes a signature line.
std::string Encode(std::string_view bytes);

// Whether signature is a pure Ed25519 signature (no pre-hashing, no
// context) of message under the 32-byte public key. A key or signature of
// the wrong length never verifies.
bool Verify(std::string_view key, std::string_view message, std::string_view signature);

// The 32 key bytes of 64 hexadecimal characters. Errors: "the built-in key
// is not hex: <cause>" and "the built-in key is {} bytes, want 32".
[[nodiscard]] Result<std::string> KeyFromHex(std::string_view hex);

// The messages feed's built-in verification key.
[[nodiscard]] Result<std::string> builtinVerifier();

// A date written YYYY-MM-DD (four, two and two digits, a real calendar
// day) as its midnight UTC; nothing for any other text.
std::optional<Time> ParseDate(std::string_view text);

}  // namespace brisel::feedsig

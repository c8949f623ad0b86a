// The accountability partner's codes: the private key file beside the
// settings ("partner-key.json"), time-based codes (RFC 6238, HMAC-SHA1, 30 s
// steps, 6 digits) and one-time backup codes, the one gate that picks the
// partner's code or the settings password, and the release record
// ("partner-release.json") that hands a checked code to the engine service.
// Thread safety: no state in memory; Check serialises itself across
// processes with a lock file beside the key, so concurrent checks of one key
// never lose a count or accept a step twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::partner {

// Nothing was typed although a password or a partner is in force.
inline constexpr ErrorKind ErrNoPassword{"no password is set"};

// How long an accepted code stays good, and how long a lock-out lasts.
inline constexpr Duration kAcceptGrace = Minute * 15;
inline constexpr Duration kLockOut = Minute * 15;
// Wrong codes in a row that start a lock-out.
inline constexpr int kMaxFailures = 10;

// The content of partner-key.json.
struct Key {
  std::string ID;                   // "id": 16 lower-case hex digits
  std::string Secret;               // "secret": base32, no padding
  std::vector<std::string> Backup;  // "backup": hashes of unused backup codes
  int64_t LastStep = 0;             // "last_step": highest accepted step
  std::string Accepted;             // "accepted": hash of the last accepted code
  Time AcceptedUntil;               // "accepted_until"
  int64_t Failures = 0;             // "failures": wrong codes in a row
  Time LockedUntil;                 // "locked_until"

  bool operator==(const Key&) const = default;
};

// 20 random bytes as base32 without padding. Error: "generating a partner
// key: <cause>".
[[nodiscard]] Result<std::string> NewSecret();
// The otpauth key URI a phone app scans.
std::string URI(std::string_view secret, std::string_view account);
// The text as a QR code (level M) drawn as SVG with a 4-module quiet zone.
// Error: "drawing the QR code: <cause>".
[[nodiscard]] Result<std::string> QRSVG(std::string_view text);
// Whether text has the form of a backup code: four and four letters of the
// codes' alphabet joined by a dash, in capitals as they are handed out.
bool IsBackupCode(std::string_view text);
// Eight codes of the form XXXX-XXXX and their hashes, in the same order.
// Error: "generating backup codes: <cause>".
[[nodiscard]] Result<std::pair<std::vector<std::string>, std::vector<std::string>>> NewBackupCodes();
// The 16-hex-digit identifier of a secret. Error: "not a partner key".
[[nodiscard]] Result<std::string> ID(std::string_view secret);
// The six-digit code of the secret's decoded bytes at a step.
std::string CodeAt(std::string_view key_bytes, int64_t step);
// Whether the code is the secret's code at the step before, at or after
// now; returns that step (the first that matches, in that order).
bool Match(std::string_view secret, std::string_view code, Time now, int64_t* step);
// The hash of a backup or accepted code: 64 lower-case hex digits.
std::string hashCode(std::string_view code);
// Whether two hashes are equal, compared over their whole length.
bool sameHash(std::string_view a, std::string_view b);

// partner-key.json and partner-release.json in the settings file's folder.
std::string KeyPath(std::string_view settings_path);
std::string ReleasePath(std::string_view settings_path);

// Reads the key file. Errors: the no-key text for a missing file, "the
// partner key file is damaged: <cause>", other read errors as they are.
[[nodiscard]] Result<Key> Read(const std::string& path);
// Decodes a key record from its JSON text (no "damaged" prefix).
[[nodiscard]] Result<Key> Decode(std::string_view text);
// The record as compact JSON, as an elevated request carries it.
std::string Encode(const Key& k);
// Writes the record (two-space indented JSON and a new line), readable only
// by administrators and the system.
[[nodiscard]] Status Write(const std::string& path, const Key& k);

// Checks a partner's code against the key file and records the outcome,
// under the key's lock. A damaged key is moved aside to
// "partner-key.json.damaged" rather than written over, the damaged error
// then ending "; it was moved aside to {:?}". Errors: Read's, the no-key text, "that code is not correct" and the
// lock-out text (both reporting themselves as guard::ErrIncorrectPassword),
// "could not record the code: <cause>".
[[nodiscard]] Status Check(const std::string& key_path, std::string_view partner_key,
                           std::string_view code, Time now);
// The one gate for loosening: the partner's code when a partner is set,
// else the settings password (nothing asked when neither is set).
[[nodiscard]] Status Unlock(const std::string& key_path, std::string_view typed, Time now,
                            const config::Protection& p);
// "Settings password: " or "Code from <name>'s phone: ".
std::string Prompt(const config::Protection& p);
// Checks the code and writes the release record for the engine service.
[[nodiscard]] Status Release(const std::string& release_path, const std::string& key_path,
                             std::string_view code, Time now, const config::Protection& p);
// Consumes the release record (always deleting it): whether it holds a code
// of the partner, checked from 60 s before to 120 s after its time stamp.
bool Released(const std::string& release_path, const std::string& key_path, Time now,
              const config::Protection& p);

}  // namespace brisel::partner

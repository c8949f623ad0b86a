// Reading a Chromium extension package in the CRX3 format: the extension
// identifier browsers compute for it (from the RSA public key in the
// header) and the version named in its manifest.json. The whole file is
// read into memory; only the fields needed are parsed, every length is
// bounds-checked, and no signature is verified.
// Thread safety: pure functions; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel::crx {

// Errors: "reading the extension package: <cause>", "reading {:?}: <cause>"
// where the cause is one of publicKeyOf's.
[[nodiscard]] Result<std::string> IDFromFile(const std::string& path);
// Errors: "reading the extension package: <cause>" and versionOf's.
[[nodiscard]] Result<std::string> VersionFromFile(const std::string& path);
// The SHA-256 of the key, its first 16 bytes in hex written with the
// letters a to p (32 letters).
std::string ID(std::string_view public_key);

// Internal steps, exposed for tests.
// Errors: "not a CRX package", "CRX format version {}, expected 3", "the
// header length is out of range", "the package carries no RSA key proof",
// "the key proof carries no public key".
[[nodiscard]] Result<std::string> publicKeyOf(std::string_view file);
// The bytes of the first length-delimited field with that number; nullopt
// on reaching the end, a bad varint, another wire type or a length past
// the end.
std::optional<std::string_view> lengthDelimited(std::string_view message, uint64_t field);
// Errors: "not a CRX package", "the header length is out of range",
// "reading the package's archive: <cause>", "the package has no manifest:
// <cause>", "reading the package's manifest: <cause>", "the package's
// manifest has no version".
[[nodiscard]] Result<std::string> versionOf(std::string_view file);

}  // namespace brisel::crx

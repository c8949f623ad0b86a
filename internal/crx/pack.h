// Writing a CRX3 package: the members zipped with libzip, the header with
// the RSA public key, the extension identifier it gives and a SHA-256 RSA
// signature over the signed data and the archive, as browsers check it.
// The build packs Brisel's page-filter extension with it.
// Thread safety: pure functions over their arguments; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace brisel::crx {

// One archive member: its name in the archive and its bytes.
using Member = std::pair<std::string, std::string>;

// The package bytes for the members signed with the RSA private key in
// PEM form. Errors: "reading the signing key: <cause>", "the signing key
// is not RSA", "zipping the extension: <cause>", "signing the extension:
// <cause>".
[[nodiscard]] Result<std::string> Pack(const std::vector<Member>& members, const std::string& key_pem);
// A new RSA-2048 private key in PEM form.
[[nodiscard]] Result<std::string> NewKey();

// The pieces, exposed for tests that build packages of their own.
// A protocol-buffer varint, low 7 bits first.
std::string varint(uint64_t v);
// A length-delimited protocol-buffer field (wire type 2).
std::string field(uint64_t number, std::string_view bytes);
std::string le32(uint32_t v);
// The members as a ZIP archive made in memory by libzip. Error: "zipping
// the extension: <cause>".
[[nodiscard]] Result<std::string> Zip(const std::vector<Member>& members);

}  // namespace brisel::crx

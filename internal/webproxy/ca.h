// The web filter's certificate authority: an RSA-2048 authority of its own,
// named "Brisel Web Filter", that signs the certificates the filter shows for
// the sites it opens, and that name constraints bar from ever signing for
// banks, payment services, health portals and government zones. It lives as
// two files in the web-filter folder, "web-filter-ca.crt" (PEM, readable)
// and "web-filter-ca.key" (PEM, PKCS #1, with an access list for
// administrators, SYSTEM and the running account only), each replaced
// atomically. LoadOrCreate keeps it until it nears its end, its exclusions
// change, or its key could be read by other accounts.
// Thread safety: the functions keep no state; callers serialise work on one
// folder (the engine's web-filter lock). A CA is immutable once returned and
// may be shared by any number of threads.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel::webproxy {

// The subject common name (and organisation) of the authority; also how its
// certificates are found again in the machine's root store.
inline constexpr std::string_view kAuthorityName = "Brisel Web Filter";

// An authority file is missing (either one); tested by identity.
inline constexpr ErrorKind ErrNoAuthority{"no web filter authority"};

// The authority as the system passes it around; the pointers are shared
// read-only.
struct CA {
  std::shared_ptr<X509> Cert;     // the parsed authority certificate
  std::shared_ptr<EVP_PKEY> Key;  // its RSA-2048 private key
  std::string DER;                // the certificate exactly as stored and trusted
};

// What LoadOrCreate did.
struct LoadedCA {
  CA Authority;
  bool Created = false;  // a new authority was made (and written)
  std::string Renewed;   // why an earlier one was replaced; empty when none was there or it was kept
};

// The two files of the authority in a folder.
struct AuthorityPaths {
  std::string Cert;  // <folder>/web-filter-ca.crt
  std::string Key;   // <folder>/web-filter-ca.key
};
AuthorityPaths Paths(const std::string& folder);

// Makes a new authority valid from now - 1 h to now + 365 days and writes
// both files, replacing any there: the old certificate is deleted first, then
// the key and the certificate are each written whole to a temporary and
// renamed into place, so an interrupted write leaves either a whole pair or
// a missing certificate (which the next start renews), never a torn file.
// Errors: "generating the web filter authority's key: <cause>", "generating a
// serial number: <cause>", "signing the web filter authority: <cause>",
// "reading back the web filter authority: <cause>", "creating {:?}: <cause>",
// "deleting {:?}: <cause>", "writing the authority's private key: <cause>",
// "writing {:?}: <cause>".
[[nodiscard]] Result<CA> Create(const std::string& folder, Time now = Time::Now());

// The folder's authority, renewed when needed: loaded and kept when it is
// not stale and its key is readable by no other account; made anew when
// either file is missing, when it is stale, when the key is readable by
// others, and when the key's access list cannot be checked (an unchecked key
// is not trusted). Files that exist but cannot be read or parsed are an
// error and nothing is replaced. Errors: those of Load, RemoveFiles and
// Create.
[[nodiscard]] Result<LoadedCA> LoadOrCreate(const std::string& folder, Time now = Time::Now());

// Reads both files. Errors: ErrNoAuthority when a file is missing (the key is
// not read when the certificate is missing), "reading {:?}: <cause>", "the
// stored web filter authority is not valid PEM", "parsing the authority
// certificate: <cause>", "parsing the authority key: <cause>".
[[nodiscard]] Result<CA> Load(const std::string& folder);

// Deletes the key, then the certificate; missing files are skipped. Gives
// the paths deleted. Error: "deleting {:?}: <cause>".
[[nodiscard]] Result<std::vector<std::string>> RemoveFiles(const std::string& folder);

// Whether an account other than SYSTEM, Administrators and the one this
// program runs as could read the key: file mode bits for the group or
// others (the real file's, whatever its access list), a missing or null
// access list, an
// owner outside those three, or an allow entry (that applies to the file)
// for any other identifier granting read, full control or the right to
// change the list or owner. Deny entries are not counted on. Errors:
// "reading the key's permissions: <cause>", "looking up the ... SID:
// <cause>", "reading the account this program runs as: <cause>".
[[nodiscard]] Result<bool> KeyReadableByUsers(const std::string& folder);

// --- Within the package.

// Why an authority must be renewed at `now`, empty when it may be kept, in
// this order: under 30 days left; excluded names other than caExcluded();
// extended key usage other than server authentication alone; a key that does
// not belong to the certificate.
std::string stale(const CA& ca, Time now);
// The names the authority is barred from: "gov", "mil", every sensitive site
// and "gov.<cc>" for each government country, sorted by byte value.
const std::vector<std::string>& caExcluded();
// A sorted copy.
std::vector<std::string> sorted(std::vector<std::string> names);
// Create with another exclusion list (what an older program version made).
[[nodiscard]] Result<CA> createWith(const std::string& folder, Time now, const std::vector<std::string>& excluded);

}  // namespace brisel::webproxy

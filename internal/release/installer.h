// The installer a release note names: its download address, its download
// with the hash checked on the way, and whether a file already holds it.
// Nothing counts as the installer unless its SHA-256 equals the hash the
// signed note announced.
// Thread safety: free of shared state; safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/feedsig/fetch.h"

namespace brisel::release {

inline constexpr ErrorKind ErrInstallerDownload{"the installer could not be downloaded"};
inline constexpr ErrorKind ErrInstallerMismatch{"the downloaded installer is not the one the release note names"};
// The most an installer may hold.
inline constexpr int64_t kMaxInstallerBytes = 200LL << 20;
inline constexpr Duration kInstallerTimeout = Minute * 15;

// origin + "/downloads/Brisel-<version>-setup.exe".
std::string InstallerURL(std::string_view origin, std::string_view version);

// Whether hash is 64 lower-case hex digits.
bool WellFormedHash(std::string_view hash);

// Downloads url into write (each piece in turn), hashing on the way, and
// reports progress (bytes so far, the announced length or 0). maxBytes
// zero or less: kMaxInstallerBytes. Errors: "no hash to check the
// installer against: <hash>", ErrInstallerDownload joined with the cause,
// the status, "<n> bytes is more than an installer" or "more than <max>
// bytes"; "saving the installer: <cause>" for a failed write;
// ErrInstallerMismatch.
[[nodiscard]] Status Download(const Context& ctx, const std::string& url, std::string_view hash,
                              const std::function<Status(std::string_view)>& write,
                              const std::function<void(int64_t done, int64_t total)>& progress,
                              const feedsig::Client& client = {}, int64_t maxBytes = 0);

// Whether the open file fd holds (from its start, at most kMaxInstallerBytes
// and one byte) exactly the bytes of hash. A read error is no match.
bool Matches(int fd, std::string_view hash);

}  // namespace brisel::release

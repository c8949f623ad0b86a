// The signed release note: which version of Brisel is the newest, when it
// was released and the SHA-256 digest of its installer. The note is read
// from its text, its values are rebuilt into the text the maker signed,
// and nothing is returned unless that signature checks against the key.
// Thread safety: free of shared state; safe for concurrent use.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/feedsig/fetch.h"

namespace brisel::release {

inline constexpr ErrorKind ErrNoKey{"this build of Brisel cannot check release notes"};
inline constexpr ErrorKind ErrMalformed{"the release note is malformed"};
inline constexpr ErrorKind ErrSignature{"the release note's signature does not verify"};
inline constexpr ErrorKind ErrNoVersion{"no version of Brisel is announced"};

// The most of a fetched note that is read and checked.
inline constexpr size_t kMaxNoteBytes = 16384;
// The longest line of a note, in bytes.
inline constexpr size_t kMaxLineBytes = 65536;

struct Latest {
  std::string Version;  // three dot-separated numbers
  Time Released;        // the release date, midnight UTC
  std::string SHA256;   // the installer's digest, lower-case hex; empty in form 1
  bool Third = false;   // a form-3 note
  bool operator==(const Latest&) const = default;
};

// The release note's built-in verification key (32 bytes). Errors wrap
// ErrNoKey: "{}: the built-in key is not hex: {:?}" or "{}: the built-in
// key is {} bytes, want 32".
[[nodiscard]] Result<std::string> builtinVerifier();

// Reads and verifies a note. Errors: ErrMalformed wrapped with the reason
// ("{}: unexpected line {:?}", "{}: version {:?}", ...), or ErrSignature.
[[nodiscard]] Result<Latest> Parse(std::string_view data, std::string_view key);

// The text the maker signs: the header of the form the values call for,
// then the version, date and (when there is one) digest lines, each ending
// in a line feed.
std::string canonical(std::string_view version, Time released, std::string_view sha256, bool third);

// The three numbers of a version "a.b.c" (one to four digits each), or
// nothing when it is not of that form.
std::optional<std::array<int, 3>> parts(std::string_view version);
// Whether version a is newer than b; false when either is not well formed.
bool Newer(std::string_view a, std::string_view b);

struct Fetched {
  Latest Note;
  std::string Raw;  // the bytes read, exactly as served
};

// Fetches and verifies the note at url. 404 gives ErrNoVersion; other
// errors: "fetching the release note: <cause>" for a failure of the
// transfer (reading the body included), "fetching the release note: {}"
// with the status ("500 Internal Server Error"), or Parse's.
[[nodiscard]] Result<Fetched> Fetch(const Context& ctx, const std::string& url, std::string_view key,
                                    const feedsig::Client& client = {});
// Fetch for each url in turn until one announces a version: a 404 moves on,
// anything else is the answer. All 404 (or no url): ErrNoVersion.
[[nodiscard]] Result<Fetched> FetchFirst(const Context& ctx, const std::vector<std::string>& urls,
                                         std::string_view key, const feedsig::Client& client = {});

}  // namespace brisel::release

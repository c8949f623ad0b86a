// The metadata record of one downloaded list, "<ID>.meta.json" beside its
// rules file in the lists cache: when it was fetched, the validators for a
// conditional request, the rule count and checksum of the cached rules, and
// the shrink guard's and content date's state. The interface reads these
// files to show how fresh the lists are.
// Thread safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace brisel::lists {

// "<ID>.failed" beside the records: the error of the last download of a
// list that has no usable copy, written when the download fails and removed
// once one succeeds, so the interface can say why a list is missing.
inline constexpr std::string_view kFailedSuffix = ".failed";

// Version of the normaliser whose output the cache holds. A record of
// another version describes nothing usable.
inline constexpr int kNormalizerVersion = 1;

struct Meta {
  Time FetchedAt;            // "fetched_at": last download or 304
  std::string ETag;          // "etag", left out when empty
  std::string LastModified;  // "last_modified", left out when empty
  std::string URL;           // "url"
  int64_t Count = 0;         // "count": rules in the cached file
  int Normalizer = 0;        // "normalizer"
  Time ShrunkSince;          // "shrunk_since", left out when zero
  Time ChangedAt;            // "changed_at", left out when zero
  std::string Sum;           // "sum": SHA-256 of the rules, lower-case hex
  // "local": for a local-file list, the file as it was when normalised
  // (LocalStamp); the rules are reused while it is unchanged.
  std::string Local;

  // Whether the record was written by this normaliser.
  bool Current() const { return Normalizer == kNormalizerVersion; }
};

// The identity of a local list file as normalised: its size, change time
// (ns), inode and the format it was read in.
std::string LocalStamp(int64_t size, int64_t changedNs, uint64_t inode, std::string_view format);

// Reads a record; a missing, unreadable or unparsable file gives an empty
// record (Normalizer 0).
Meta readMeta(const std::string& path);

// The record as the file holds it: indented by two spaces, no final new
// line. Error: "encoding cache meta: <cause>".
[[nodiscard]] brisel::Result<std::string> encodeMeta(const Meta& m);

// The SHA-256 of data, 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
// The SHA-256 of a file's bytes, read in pieces. Errors: those of opening
// and reading the file (a missing file is ErrNotExist).
[[nodiscard]] brisel::Result<std::string> fileSHA256(const std::string& path);

}  // namespace brisel::lists

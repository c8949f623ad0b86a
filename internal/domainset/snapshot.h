// The built domain set as bytes, so that a start with unchanged lists reads
// the set back instead of sorting and indexing every name again. The bytes
// carry a key naming what the set was built from and a short note for the
// caller; reading them back checks the key, every length, offset and index
// slot and a checksum before the set is used, because a cache file is
// outside input: a stale, damaged or truncated one is refused, never
// trusted. Byte order and word sizes are this machine's (the file never
// travels).
// Thread safety: stateless functions; a Reader is used by one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domainset/domainset.h"

namespace brisel::domainset {

// Fills exactly n bytes at out from the source; false when it cannot (an
// error or the end of the data).
using Reader = std::function<bool(char* out, size_t n)>;

// A set read back with the note it was written with.
struct Snapshot {
  Set set;
  std::string note;

  // The bytes of s under key with note. key and note are each at most
  // 1 MiB (longer ones give an empty string: nothing worth caching).
  static std::string Encode(const Set& s, std::string_view key, std::string_view note);
  // Reads bytes written by Encode: size is the whole length available and
  // must match what the header says. Nothing when the key differs, the
  // format is another version, or any check fails.
  static std::optional<Snapshot> Decode(size_t size, std::string_view key, const Reader& read);
  // Decode over bytes in memory.
  static std::optional<Snapshot> Decode(std::string_view bytes, std::string_view key);

 private:
  struct Header;
  static bool readArrays(const Header& h, const Reader& read, Snapshot& out, uint64_t& sum);
  static bool valid(const Header& h, const Set& s);
};

}  // namespace brisel::domainset

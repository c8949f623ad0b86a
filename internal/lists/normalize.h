// List text normalisation: a blocklist in "hosts", "domains" or "adguard"
// syntax becomes one rule a line, "||name^" for a host name and, in adguard
// syntax only, any other adblock rule unchanged; names that can never be
// blocked sensibly are dropped. Streams its input line by line (a line
// over 64 KiB is skipped) through a 4096-byte output buffer.
// Thread safety: reentrant; a Reader or Writer is confined to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace brisel::lists {

// A source of bytes.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf; 0 means the end of the input.
  [[nodiscard]] virtual brisel::Result<size_t> Read(char* buf, size_t n) = 0;
};

// A sink of bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or fails.
  [[nodiscard]] virtual Status Write(std::string_view data) = 0;
};

// Reads from a text that must outlive the reader.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view text) : text_(text) {}
  [[nodiscard]] brisel::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view text_;
};

// Appends to a string that must outlive the writer.
class StringWriter : public Writer {
 public:
  explicit StringWriter(std::string* out) : out_(out) {}
  [[nodiscard]] Status Write(std::string_view data) override;

 private:
  std::string* out_;
};

// Collects writes and passes them on to dst in pieces of `capacity` bytes.
// Flush passes on what is left; the destructor does not flush.
class BufferedWriter : public Writer {
 public:
  explicit BufferedWriter(Writer& dst, size_t capacity = 4096);
  [[nodiscard]] Status Write(std::string_view data) override;
  [[nodiscard]] Status Flush();
  size_t Capacity() const { return capacity_; }

 private:
  Writer& dst_;
  size_t capacity_;
  std::string buf_;
};

// The rules written and how it ended; Rules counts what was written before
// a failure too.
struct Count {
  int64_t Rules = 0;
  Status Err;
  int64_t LongLines = 0;  // lines skipped for being longer than kMaxLine
};

// Longest line, line feed included, that Normalize reads.
inline constexpr size_t kMaxLine = 64 * 1024;

// Reads in to its end and writes the rules to out in format ("hosts",
// "domains" or "adguard"). out is used directly when it is a BufferedWriter
// of at least 4096 bytes, else through one; either way it is flushed at
// the end. A line of 64 KiB or more is skipped and counted in LongLines; the
// rest of the list is read. Errors: "unknown list format {:?}" (only once a
// line that is not blank or a comment is reached), "reading list: <cause>",
// "writing rules: <cause>" for the final flush, and a write error of out as
// it is.
[[nodiscard]] Count Normalize(Reader& in, std::string_view format, Writer& out);

// Helpers, each writing to the buffered output and giving the rules written.
// A hosts line: comment cut at "#", the address field dropped.
[[nodiscard]] Count writeHostsLine(BufferedWriter& w, std::string_view line);
// One host name: trimmed, lowered, one trailing dot removed, and written as
// "||name^" when validDomain accepts it.
[[nodiscard]] Count writeDomainLine(BufferedWriter& w, std::string_view name);
// An adblock line: cosmetic rules and lines with any of | @ / ^ $ * pass
// through; anything else is a bare host name.
[[nodiscard]] Count writeAdGuardLine(BufferedWriter& w, std::string_view line);
// The line as it is and a line feed.
[[nodiscard]] Count writeThrough(BufferedWriter& w, std::string_view line);

// 1 to 253 bytes of a-z, 0-9, "-", "_" and ".", at least one ".", and not a
// reserved local name.
bool validDomain(std::string_view name);
// Whether the line holds an element-hiding, style, extended-selector or
// script marker ("##", "#@#", "#$#", "#?#", "#%#" and their variants).
bool isCosmetic(std::string_view line);

}  // namespace brisel::lists

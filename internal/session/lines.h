// One JSON text per line over a pipe between the engine and its session
// helpers: a reader of lines (each at most 64 KiB) with an optional
// deadline, and a writer of whole lines.
// Thread safety: a LineReader belongs to one thread; WriteLine may run on
// any thread, but two writers on one pipe must not interleave.
#pragma once

#include <optional>
#include <string>

#include "internal/base/duration.h"

namespace brisel::session {

inline constexpr size_t kMaxLine = 64 * 1024;

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its newline. Nullopt at the end of the input, on a
  // read error, on a line longer than kMaxLine, or (with a deadline) when no
  // whole line arrived within `wait`; timedOut() tells the last apart.
  std::optional<std::string> Next(std::optional<Duration> wait = std::nullopt);
  bool timedOut() const { return timedOut_; }

 private:
  int fd_;
  std::string buf_;
  bool timedOut_ = false;
};

// Writes text and a newline whole; false when the pipe is closed or broken.
bool WriteLine(int fd, const std::string& text);

}  // namespace brisel::session

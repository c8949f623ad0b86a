#include "internal/session/lines.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace brisel::session {

namespace {

// Waits until fd is readable or the deadline passes; false on a time-out.
bool readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // let read report it
  }
}

}  // namespace

std::optional<std::string> LineReader::Next(std::optional<Duration> wait) {
  timedOut_ = false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait ? wait->Nanoseconds() : 0);
  for (;;) {
    if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
      if (nl > kMaxLine) return std::nullopt;
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    if (buf_.size() > kMaxLine) return std::nullopt;
    if (wait && !readable(fd_, deadline)) {
      timedOut_ = true;
      return std::nullopt;
    }
    char chunk[4096];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

bool WriteLine(int fd, const std::string& text) {
  std::string all = text + "\n";
  size_t off = 0;
  while (off < all.size()) {
    ssize_t n = write(fd, all.data() + off, all.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace brisel::session

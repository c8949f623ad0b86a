#include "internal/testsupport/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace brisel::testsupport {
namespace {

constexpr int kBlockSize = 32;
constexpr int kLowest = 10240;  // below this, ports that system services like to take
constexpr const char* kLockDir = "/tmp/brisel-test-ports";

struct Range {
  int first = 0, last = 0;  // inclusive
};

// The ports outside the kernel's ephemeral range: the wider of the gap
// below it and the gap above it.
Range OutsideEphemeral() {
  int lo = 32768, hi = 60999;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  in >> lo >> hi;
  Range below{kLowest, lo - 1}, above{hi + 1, 65535};
  return (below.last - below.first >= above.last - above.first) ? below : above;
}

bool BindsAt(int family, int type, uint16_t port) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return family == AF_INET6;  // no IPv6 here: nothing to collide with
  bool ok;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EADDRNOTAVAIL;
  }
  ::close(fd);
  return ok;
}

bool IsFree(uint16_t port) {
  for (int family : {AF_INET, AF_INET6}) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
      if (!BindsAt(family, type, port)) return false;
    }
  }
  return true;
}

// Holds the lock of the block starting at first for the rest of the
// process's life (the descriptor is never closed on purpose).
bool ClaimBlock(int first) {
  const std::string path = std::string(kLockDir) + "/" + std::to_string(first);
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

class Reserver {
 public:
  uint16_t Next() {
    std::lock_guard<std::mutex> lock(mu_);
    ForgetBlocksOfParent();
    for (;;) {
      while (next_ != 0 && next_ < block_end_) {
        const int port = next_++;
        if (IsFree(static_cast<uint16_t>(port))) return static_cast<uint16_t>(port);
      }
      if (!ClaimAnother()) return 0;
    }
  }

 private:
  // A forked child holds its parent's locks only through the parent's
  // descriptions, so it must claim blocks of its own.
  void ForgetBlocksOfParent() {
    if (owner_ == ::getpid()) return;
    owner_ = ::getpid();
    start_ = -1;
    tried_ = next_ = block_end_ = 0;
  }

  // Starts the search at a block picked by the process id so processes
  // started together mostly find a free block at the first try.
  bool ClaimAnother() {
    ::mkdir(kLockDir, 01777);
    ::chmod(kLockDir, 01777);  // shared by every user's tests
    const int blocks = (range_.last - range_.first + 1) / kBlockSize;
    if (blocks <= 0) return false;
    if (start_ < 0) start_ = static_cast<int>(::getpid()) % blocks;
    for (int i = 0; i < blocks; i++) {
      const int b = (start_ + tried_ + i) % blocks;
      const int first = range_.first + b * kBlockSize;
      if (ClaimBlock(first)) {
        tried_ += i + 1;
        next_ = first;
        block_end_ = first + kBlockSize;
        return true;
      }
    }
    return false;
  }

  std::mutex mu_;
  pid_t owner_ = ::getpid();
  Range range_ = OutsideEphemeral();
  int start_ = -1, tried_ = 0;
  int next_ = 0, block_end_ = 0;
};

}  // namespace

uint16_t ReservedPort() {
  static Reserver* reserver = new Reserver();  // lives as long as the process and its locks
  return reserver->Next();
}

}  // namespace brisel::testsupport

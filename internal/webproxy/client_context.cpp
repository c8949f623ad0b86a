#include "internal/webproxy/client_context.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace brisel::webproxy {

ClientContext::ClientContext(const Context& parent, int fd)
    : ctx_(Context::WithCancel(parent)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without an eventfd the watch could not be ended: the context then
  // follows its parent alone.
  if (wake_.get() < 0) return;
  try {
    watcher_ = std::thread([this, fd] { watch(fd); });
  } catch (const std::system_error&) {
    // No thread to spare: the context follows its parent alone.
  }
}

ClientContext::~ClientContext() {
  if (!watcher_.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  watcher_.join();
}

void ClientContext::watch(int fd) {
  // Only the end of the connection is asked for: bytes the client sends
  // meanwhile (a pipelined request) stay unread and do not wake the poll.
  pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
      ctx_.Cancel();
      return;
    }
  }
}

}  // namespace brisel::webproxy

#include "cmd/brisel-svc/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace brisel::svc {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int g_pipe[2] = {-1, -1};

void onSignal(int) {
  int saved = errno;
  char c = 's';
  (void)!::write(g_pipe[1], &c, 1);
  errno = saved;
}

}  // namespace

SignalContext::SignalContext(const Context& parent) : ctx_(Context::WithCancel(parent)) {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
  int rd = g_pipe[0];
  Context ctx = ctx_;
  watcher_ = std::thread([rd, ctx] {
    for (;;) {
      pollfd p{rd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
      char buf[16];
      ssize_t n = ::read(rd, buf, sizeof buf);
      for (ssize_t i = 0; i < n; i++) {
        if (buf[i] == 'q') return;
        ctx.Cancel();  // the first signal ends the context; later ones change nothing
      }
    }
  });
}

SignalContext::~SignalContext() {
  if (watcher_.joinable()) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
    char c = 'q';
    (void)!::write(g_pipe[1], &c, 1);
    watcher_.join();
  }
  for (int& fd : g_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ctx_.Cancel();
}

}  // namespace brisel::svc

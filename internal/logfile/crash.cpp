// The crash file: a copy of the report of a fatal signal or an unhandled
// exception. The handlers write with async-signal-safe calls only, to the
// registered file and to standard error, then let the default action end
// the process as it would have.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include "internal/base/file.h"
#include "internal/logfile/logfile.h"
#include "internal/logfile/own_file.h"

namespace brisel::logfile {
namespace {

std::atomic<int> g_crash_fd{-1};
std::terminate_handler g_prev_terminate = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void putBoth(const char* s) {
  size_t n = std::strlen(s);
  int fd = g_crash_fd.load();
  if (fd >= 0) (void)!::write(fd, s, n);
  (void)!::write(2, s, n);
}

void backtraceBoth() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  int fd = g_crash_fd.load();
  if (fd >= 0) ::backtrace_symbols_fd(frames, n, fd);
  ::backtrace_symbols_fd(frames, n, 2);
}

void onSignal(int sig) {
  putBoth("fatal error: signal ");
  putBoth(sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
  putBoth(" (");
  putBoth(sigdescr_np(sig) ? sigdescr_np(sig) : "");
  putBoth(")\n");
  backtraceBoth();
  putBoth("\n");
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void onTerminate() {
  // Reported here; the abort that follows adds the signal's report.
  std::exception_ptr ep = std::current_exception();
  if (ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      putBoth("fatal error: unhandled exception: ");
      putBoth(e.what());
      putBoth("\n");
    } catch (...) {
      putBoth("fatal error: unhandled exception of unknown type\n");
    }
  }
  if (g_prev_terminate) g_prev_terminate();
  std::abort();
}

}  // namespace

Status CrashTo(const std::string& path) {
  if (Status st = MakeDirs(DirName(path)); !st) {
    return Fail(Wrapf(st.error(), "creating the crash file's directory"));
  }
  // Never through a link planted under the name; emptied, when too large,
  // only once the file opened is known to be the file itself.
  auto fd = OpenOwnFile(path);
  if (!fd) return Fail(Wrapf(fd.error(), "opening the crash file"));
  struct stat st;
  if (::fstat(fd->get(), &st) == 0 && st.st_size > kCrashFileLimit && ::ftruncate(fd->get(), 0) != 0) {
    return Fail(Wrapf(FromErrno("ftruncate", errno), "opening the crash file"));
  }
  // The registration holds its own handle, a raw one that the signal
  // handler can read; the one opened here is closed.
  int reg = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 3);
  if (reg < 0) return Fail(Wrapf(FromErrno("dup", errno), "sending crashes to {}", path));
  int old = g_crash_fd.exchange(reg);
  if (old >= 0) ::close(old);
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : kFatalSignals) {
    if (::sigaction(sig, &sa, nullptr) != 0) {
      return Fail(Wrapf(FromErrno("sigaction", errno), "sending crashes to {}", path));
    }
  }
  static bool once = [] {
    g_prev_terminate = std::set_terminate(onTerminate);
    return true;
  }();
  (void)once;
  return Ok();
}

}  // namespace brisel::logfile

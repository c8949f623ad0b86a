// Running one step in several processes at once, for tests of what must
// hold across processes (locks, stores several programs write), and one
// step as another local account.
// Thread safety: a child made by fork holds only the thread that made it,
// while every lock another thread held at that moment stays held in it for
// good (the allocator's among them, under the sanitizers). So InChildren
// and AsAccount, whose children run real code, refuse to fork unless the
// test has no other thread (OnlyThread); AskAsAccount's child makes only
// calls safe between fork and exit, so it may run beside a test's servers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace brisel::testsupport {

// The number of threads this process has.
inline int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Whether the caller is the process's only thread, so a child made by fork
// may run anything; says on the error output why not when it is not.
inline bool OnlyThread() {
  const int n = ThreadCount();
  if (n != 1) std::fprintf(stderr, "a child that runs real code is forked only by a lone thread; %d run\n", n);
  return n == 1;
}

// Runs body(i) for i in [0, n) in n children made by fork, all at once,
// and waits for them; whether every child's body returned true (false at
// once when other threads run). A child ends with _exit, so it runs none of
// the test's clean-ups.
inline bool InChildren(int n, const std::function<bool(int)>& body) {
  if (!OnlyThread()) return false;
  std::vector<pid_t> children;
  bool ok = true;
  for (int i = 0; i < n; i++) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body(i) ? 0 : 1);
    if (pid < 0) ok = false;
    else children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

// Runs body() in a child made by fork that has become the account uid
// (group too), and answers what body returned ("" when the child could not
// become it, or other threads run). Needs root.
inline std::string AsAccount(uid_t uid, const std::function<std::string()>& body) {
  if (!OnlyThread()) return "";
  int p[2];
  if (pipe(p) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
    const std::string out = body();
    (void)!write(p[1], out.data(), out.size());
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char b[4096];
  for (ssize_t n; (n = read(p[0], b, sizeof b)) > 0;) out.append(b, static_cast<size_t>(n));
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

// Sends `request` to 127.0.0.1:port as the account uid and answers the
// first `most` bytes of the reply ("" when none came). The reply's room is
// made before the fork, so the child neither allocates nor locks.
inline std::string AskAsAccount(uid_t uid, uint16_t port, const std::string& request, size_t most) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got(most, '\0');
  // Close-on-exec: a program another thread starts meanwhile must not
  // hold the write end, or the reply would never end.
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(0);
    (void)!write(fd, request.data(), request.size());
    size_t n = 0;
    for (ssize_t r; n < most && (r = read(fd, got.data() + n, most - n)) > 0;) n += static_cast<size_t>(r);
    (void)!write(p[1], got.data(), n);
    _exit(0);
  }
  close(p[1]);
  size_t n = 0;
  for (ssize_t r; n < most && (r = read(p[0], got.data() + n, most - n)) > 0;) n += static_cast<size_t>(r);
  close(p[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  got.resize(n);
  return got;
}

}  // namespace brisel::testsupport

// Running one step in several processes at once, for tests of what must
// hold across processes (locks, stores several programs write), and one
// step as another local account.
// Thread safety: call from a test's main thread while no other thread of
// the test holds a lock the children need (fork copies only the caller).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace brisel::testsupport {

// Runs body(i) for i in [0, n) in n children made by fork, all at once,
// and waits for them; whether every child's body returned true. A child
// ends with _exit, so it runs none of the test's clean-ups.
inline bool InChildren(int n, const std::function<bool(int)>& body) {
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
// become it). Needs root.
inline std::string AsAccount(uid_t uid, const std::function<std::string()>& body) {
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
// first `most` bytes of the reply ("" when none came).
inline std::string AskAsAccount(uid_t uid, uint16_t port, const std::string& request, size_t most) {
  return AsAccount(uid, [&] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return std::string();
    (void)!write(fd, request.data(), request.size());
    std::string got(most, '\0');
    size_t n = 0;
    for (ssize_t r; n < most && (r = read(fd, got.data() + n, most - n)) > 0;) n += static_cast<size_t>(r);
    got.resize(n);
    return got;
  });
}

}  // namespace brisel::testsupport

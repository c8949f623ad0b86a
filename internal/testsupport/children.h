// Running one step in several processes at once, for tests of what must
// hold across processes (locks, stores several programs write).
// Thread safety: call from a test's main thread while no other thread of
// the test holds a lock the children need (fork copies only the caller).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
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

}  // namespace brisel::testsupport

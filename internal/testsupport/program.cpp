#include "internal/testsupport/program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace brisel::testsupport {

pid_t StartProgram(const std::string& path, int seconds) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) std::filesystem::copy_file("/bin/sleep", path, ec);
  if (ec) return -1;
  const std::string name = std::filesystem::path(path).filename().string();
  const std::string secs = std::to_string(seconds);
  // The write end closes on exec: end of input tells the parent the exec
  // happened; a byte tells it the exec failed.
  int done[2];
  if (pipe2(done, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(done[0]);
    execl(path.c_str(), name.c_str(), secs.c_str(), static_cast<char*>(nullptr));
    (void)!write(done[1], "x", 1);
    _exit(127);
  }
  close(done[1]);
  char c;
  ssize_t n;
  do {
    n = read(done[0], &c, 1);
  } while (n < 0 && errno == EINTR);
  close(done[0]);
  if (pid < 0) return -1;
  if (n != 0) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

}  // namespace brisel::testsupport

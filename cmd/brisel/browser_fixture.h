// The browser tests' shared parts: the interface started as a child with
// its output in a file, the window's address read from that output, and
// whether Debian's chromium and Playwright are installed.
// Thread safety: confined to the test's thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/brisel-svc/svc_test_util.h"
#include "internal/base/file.h"
#include "internal/testsupport/eventually.h"

namespace brisel::ui {

inline const std::string kUi = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/brisel";
inline const std::string kTests = std::string(BRISEL_SOURCE_DIR) + "/frontend/test";
inline const std::string kShots = std::string(BRISEL_BINARY_DIR) + "/cmd/brisel/shots";

inline bool BrowserInstalled() {
  return access("/usr/bin/chromium", X_OK) == 0 && std::filesystem::exists(kTests + "/node_modules/playwright-core");
}

// A child program (found on PATH when the name has no slash) on the
// simulated machine at root, its standard output in out and its errors in
// out + ".err"; ended when this goes out of scope.
class Running {
 public:
  Running(std::vector<std::string> args, const std::string& root, const std::string& out) {
    std::vector<std::string> env = svc::testing::EnvWith(root);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto argv = svc::testing::CStrings(args);
    auto envp = svc::testing::CStrings(env);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // The interface itself, telling what it does.
  Running(const std::string& program, const std::string& root, const std::string& out)
      : Running(std::vector<std::string>{program, "-verbose"}, root, out) {}
  ~Running() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Waits for the child to end by itself; its wait status (-1 when none ran).
  int Wait() {
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// The window's address (with its token) once the interface has printed it;
// empty when it never does.
inline std::string WindowAddress(const std::string& out) {
  std::string url;
  testsupport::Eventually([&] {
    auto text = ReadFile(out);
    const size_t at = text ? text->find("Brisel's window: ") : std::string::npos;
    if (at == std::string::npos || text->find('\n', at) == std::string::npos) return false;
    url = text->substr(at + 17, text->find('\n', at) - at - 17);
    return true;
  });
  return url;
}

}  // namespace brisel::ui

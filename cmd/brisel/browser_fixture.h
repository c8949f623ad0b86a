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

// The interface running with its output in a file.
class Running {
 public:
  Running(const std::string& program, const std::string& root, const std::string& out) {
    std::vector<std::string> args = {program, "-verbose"};
    std::vector<std::string> env = svc::testing::EnvWith(root);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto argv = svc::testing::CStrings(args);
    auto envp = svc::testing::CStrings(env);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Running() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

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

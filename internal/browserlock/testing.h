// Test support: real processes under browser names. A small program (the
// system's sleep) is copied to a Windows path of the simulated machine,
// given a simulated version resource when asked, and started; the processes
// are killed and reaped when the object goes. Also a process list limited
// to the machine, so a test's sweep never touches another test's programs.
// Thread safety: confined to the test's thread.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/browserlock/sweeper.h"
#include "internal/platform/folders.h"
#include "internal/platform/script.h"

extern char** environ;

namespace brisel::browserlock::testing {

// A version resource of one US English translation with these strings.
inline platform::FileVersionInfo Version(std::string company, std::string product, std::string original = "") {
  return platform::FileVersionInfo{{{0x0409, 0x04b0}}, std::move(company), std::move(product), std::move(original), ""};
}

class FakeBrowsers {
 public:
  ~FakeBrowsers() {
    for (pid_t p : pids_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
  // Creates a file at a Windows path of the machine.
  static void Put(const std::string& win, const std::string& data = "x") {
    auto native = platform::ToNativePath(win);
    ASSERT_TRUE(native.has_value()) << win;
    ASSERT_TRUE(MakeDirs(DirName(*native)));
    ASSERT_TRUE(WriteFileAtomic(*native, data));
  }
  // Copies the program to the Windows path, with this version resource.
  static void Install(const std::string& win, std::optional<platform::FileVersionInfo> vi = std::nullopt) {
    auto native = platform::ToNativePath(win);
    ASSERT_TRUE(native.has_value()) << win;
    ASSERT_TRUE(MakeDirs(DirName(*native)));
    std::error_code ec;
    std::filesystem::copy_file("/usr/bin/sleep", *native, std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    if (vi) {
      ASSERT_TRUE(platform::script::SetFileVersion(*native, vi));
    }
  }
  // Starts the program at the Windows path (installed first when asked) and
  // waits until the process runs its image; returns its id.
  pid_t Start(const std::string& win) {
    std::string native = platform::ToNativePath(win).value();
    std::string arg1 = "300";
    char* argv[] = {native.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, native.c_str(), nullptr, nullptr, argv, environ), 0);
    pids_.push_back(pid);
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (std::filesystem::read_symlink(exe, ec) == native) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pid;
  }
  // Whether the started process has ended, waiting up to wait (reaping it
  // when it has, so it is never signalled again).
  bool Ended(pid_t pid, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    auto until = std::chrono::steady_clock::now() + wait;
    do {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        std::erase(pids_, pid);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

 private:
  std::vector<pid_t> pids_;
};

// The running processes whose image lies under the machine root.
inline Result<std::vector<Process>> RunningHere(const std::string& root) {
  auto all = Running();
  if (!all) return all;
  std::vector<Process> out;
  for (const Process& p : *all) {
    auto native = platform::ToNativePath(p.Image);
    if (native && native->starts_with(root + "/")) out.push_back(p);
  }
  return out;
}

}  // namespace brisel::browserlock::testing

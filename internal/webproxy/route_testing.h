// Test support for the proxy routing tests: a simulated machine running as
// LocalSystem (as the engine's service does) with accounts of people that
// sign in and out, and their Internet Settings values.
// Thread safety: confined to the test's thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/platform/registry.h"
#include "internal/platform/script.h"
#include "internal/platform/sim_testing.h"

namespace brisel::webproxy::testing {

inline constexpr const char* kInetSettings = R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

struct Person {
  std::string sid, name, hive;
};

// A person with a profile folder, signed in unless told otherwise.
inline Person AddPerson(int n, bool signed_in = true) {
  Person p{"S-1-5-21-7-7-7-" + std::to_string(1000 + n), "user" + std::to_string(n), ""};
  auto sid = platform::Sid::Parse(p.sid).value();
  auto hive = platform::script::CreateAccount(sid, p.name, R"(%SystemDrive%\Users\)" + p.name);
  EXPECT_TRUE(hive) << hive.error().Message();
  p.hive = hive.value_or("");
  if (signed_in) {
    EXPECT_TRUE(platform::script::SignIn(sid, p.hive));
  }
  return p;
}

inline void SignOut(const Person& p) { ASSERT_TRUE(platform::script::SignOut(platform::Sid::Parse(p.sid).value())); }
inline void SignIn(const Person& p) { ASSERT_TRUE(platform::script::SignIn(platform::Sid::Parse(p.sid).value(), p.hive)); }

// The Internet Settings key of a hive: "MACHINE" or a mounted name under HKU.
inline std::pair<platform::RegRoot, std::string> Where(const std::string& sid, const char* below = "") {
  std::string path = std::string(kInetSettings) + (*below ? std::string("\\") + below : "");
  if (sid == "MACHINE") return {platform::RegRoot::kLocalMachine, path};
  return {platform::RegRoot::kUsers, sid + "\\" + path};
}

inline void Put(const std::string& sid, const std::string& name, const platform::RegValue& v, const char* below = "") {
  auto [root, path] = Where(sid, below);
  auto key = platform::CreateKey(root, path, platform::key_access::kWrite);
  ASSERT_TRUE(key) << key.error().Message();
  ASSERT_TRUE(key->SetValue(name, v));
}

inline std::optional<platform::RegValue> Get(const std::string& sid, const std::string& name, const char* below = "") {
  auto [root, path] = Where(sid, below);
  auto key = platform::OpenKey(root, path, platform::key_access::kRead);
  if (!key) return std::nullopt;
  auto v = key->QueryValue(name);
  if (!v) return std::nullopt;
  return *v;
}

inline std::optional<std::string> Blob(const std::string& sid) {
  auto v = Get(sid, "DefaultConnectionSettings", "Connections");
  return v ? std::optional<std::string>(v->bytes) : std::nullopt;
}

// A machine whose processes run as LocalSystem, so only the people added
// are accounts to route.
class RouteMachine {
 public:
  RouteMachine() { EXPECT_TRUE(platform::script::RunAsLocalSystem(true)); }

 private:
  platform::ScopedMachine machine_;
};

// A process that takes and holds the flock of each file (made when missing,
// an existing one replaced first when replace is set), as the account uid;
// returns once it holds them all.
inline pid_t HoldLocks(const std::vector<std::string>& files, uid_t uid, bool replace) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(10);
    for (const std::string& f : files) {
      if (replace) (void)unlink(f.c_str());
      int fd = open(f.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(11);
    }
    if (write(ready[1], "x", 1) != 1) _exit(12);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  bool held = pid > 0 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (!held && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Ends a process HoldLocks started (nothing for -1).
inline void ReleaseLocks(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace brisel::webproxy::testing

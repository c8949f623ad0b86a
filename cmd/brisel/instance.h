// One interface per account: the first start holds a lock in a private
// folder (0700, owned by this account, named from the interface's
// identifier and the machine) and listens on a Unix socket there. The
// folder is the first of the account's runtime folder, the temporary
// folder and the account's home that is private or can be made so: another
// account that makes the temporary one first neither stops the interface
// from starting nor answers as it. A second
// start hands its arguments and working folder over, prints what the
// running one answers (where its window is) and exits 0. The hand-off is
// kept harmless: only a process of the same account is heard (the socket's
// peer credentials), a message is capped at 64 KiB, and the receiver only
// shows its window.
// Thread safety: an Instance listens on a thread of its own and calls the
// hand-off callback there; Close may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/file.h"

namespace brisel::ui {

inline constexpr std::string_view kInstanceID = "brisel-interface-8f3a1c44-6d2e-4b90-9a7c-1e5d0b2f7a63";
inline constexpr size_t kHandOffLimit = 64 * 1024;
// The most the running instance's answer to a second start may hold.
inline constexpr size_t kAnswerLimit = 4 * 1024;

// The arguments of a second start (without the program path) and its
// working folder.
struct HandOff {
  std::vector<std::string> args;
  std::string cwd;
};

class Instance {
 public:
  ~Instance();
  // Listens for second starts; the callback runs on the listener's thread
  // and answers the text the second start prints (empty: nothing).
  void Listen(std::function<std::string(const HandOff&)> onSecond);
  void Close();

  struct Impl;
  explicit Instance(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The outcome of claiming the single instance.
struct Claim {
  std::unique_ptr<Instance> first;  // set when this is the first start
  bool handedOff = false;           // a running instance took the hand-off
  std::string answer;               // and answered this, for the terminal
};

// Claims the single instance, or hands `off` to the one running. Errors:
// "the single-instance folder %s is not private" (when no folder is), the
// socket's.
[[nodiscard]] Result<Claim> ClaimInstance(const HandOff& off);

// The folders a claim tries, in order (H: a hash of the identifier and the
// machine root): <runtime>/brisel-H when the account has a runtime folder
// of its own, <tmp>/brisel-<uid>-H, <home>/.brisel-H.
std::vector<std::string> InstanceDirs();
// The one a claim uses now: the first that is private or not there yet.
std::string InstanceDir();

}  // namespace brisel::ui

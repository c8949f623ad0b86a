// Starting a program through the shell with the "runas" verb
// (ShellExecuteEx with a process handle to wait on, or ShellExecute without
// one), and the owned handle of such a child: waited on with a limit
// (WaitForSingleObject) and asked its exit code (GetExitCodeProcess). The
// permission prompt decides whether the child starts. In the simulation the
// child is a real process of this machine started elevated (it drops the
// scripted identity of its parent, script.h), its parameters split by the
// Windows rules (SplitCommandLine); the prompt's answers come from a
// scripted queue and every start is recorded.
// Thread safety: ShellExecuteEx and ShellExecute are safe for concurrent
// use; a ShellProcess is owned by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "internal/base/duration.h"
#include "internal/base/error.h"
#include "internal/base/file.h"
#include "internal/platform/winerror.h"

namespace brisel::platform {

// SW_HIDE and SW_SHOWNORMAL.
inline constexpr int kShowHidden = 0;
inline constexpr int kShowNormal = 1;
// WaitForSingleObject's time-out result.
inline constexpr uint32_t kWaitTimeout = 258;

// What the shell is asked to start (SHELLEXECUTEINFOW).
struct ShellRun {
  std::string verb = "runas";
  std::string file;        // the program: a native path, or a bare name the shell looks up
  std::string parameters;  // one text, which the program splits into its arguments
  std::string directory;   // working folder (native); empty: this process's
  uint64_t owner = 0;      // the window the prompt belongs to; 0 none
  int show = kShowHidden;
};

// The started child: closing it (the destructor) leaves it running.
class ShellProcess {
 public:
  ShellProcess() = default;
  ShellProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ShellProcess(ShellProcess&& o) noexcept;
  ShellProcess& operator=(ShellProcess&& o) noexcept;
  ~ShellProcess();

  uint32_t Pid() const { return static_cast<uint32_t>(pid_); }
  // Waits until the process ends or `limit` passes: true when it ended,
  // false at the limit. Errors carry a WinError.
  [[nodiscard]] Result<bool> Wait(Duration limit);
  // The exit code: kStillActive while it runs.
  [[nodiscard]] Result<uint32_t> ExitCode();

 private:
  void release();
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool reaped_ = false;
  uint32_t code_ = kStillActive;
};

// ShellExecuteEx with SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC: returns
// once the child started. Errors carry a WinError: 1223 when the prompt was
// declined (nothing runs), 2 when the program does not exist.
[[nodiscard]] Result<ShellProcess> ShellExecuteEx(const ShellRun& run);
// ShellExecute: the same start without a handle (the caller does not wait);
// a program the simulation cannot run (a system program such as
// powershell.exe) is only recorded.
[[nodiscard]] Status ShellExecute(const ShellRun& run);

}  // namespace brisel::platform

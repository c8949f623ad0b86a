// The processes of the machine: the snapshot (CreateToolhelp32Snapshot),
// opening one with rights, its image path, ending it with an exit code and
// reading that code. Processes are real here: ids and images from /proc,
// ending by a signal. Exit codes given to Terminate are kept by the machine,
// so another process reading the code sees the same number.
// Thread safety: safe for concurrent use; a ProcessHandle is owned by one
// thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/file.h"

namespace brisel::platform {

// Process access rights (winnt.h values).
namespace process_access {
inline constexpr uint32_t kTerminate = 0x0001;
inline constexpr uint32_t kQueryInformation = 0x0400;
inline constexpr uint32_t kQueryLimitedInformation = 0x1000;
inline constexpr uint32_t kSynchronize = 0x00100000;
}  // namespace process_access

// One process of the snapshot (PROCESSENTRY32 with the full image path).
struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t parent_pid = 0;
  std::string exe_file;  // the image's file name ("chrome.exe"), or the process's own name
  std::string image;     // the full image path as Windows text; empty when it cannot be read
};

// Every process, ordered by id; the first two are the idle process (0) and
// System (4), which have no image path (a real process with id 4 is hidden
// behind System). Callers skip ids 0 to 4 and their own. Errors carry a
// WinError.
[[nodiscard]] Result<std::vector<ProcessEntry>> ProcessSnapshot();

// An open process. Closing (the destructor) leaves the process running.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ProcessHandle(UniqueFd pidfd, uint32_t pid, uint32_t granted, std::string start)
      : pidfd_(std::move(pidfd)), pid_(pid), granted_(granted), start_(std::move(start)) {}

  uint32_t Pid() const { return pid_; }
  // The full image path as Windows text (QueryFullProcessImageName); needs
  // query rights (5 otherwise, or when the image cannot be read).
  [[nodiscard]] Result<std::string> ImagePath() const;
  // The exit code (GetExitCodeProcess): 259 (STILL_ACTIVE) while it runs;
  // afterwards the code it was terminated with or exited with. Needs query
  // rights.
  [[nodiscard]] Result<uint32_t> ExitCode() const;
  // Ends the process with this exit code (TerminateProcess); needs
  // kTerminate (5 otherwise). Ending one that has ended already is 5, as on
  // Windows.
  [[nodiscard]] Status Terminate(uint32_t exit_code);

 private:
  UniqueFd pidfd_;
  uint32_t pid_ = 0;
  uint32_t granted_ = 0;
  std::string start_;  // when the process started, to tell a reused id apart
};

// Opens a process (OpenProcess). Errors carry a WinError: 87 when no such
// process exists (id 0 included), 5 when the rights are refused (System, id
// 4, always; kTerminate on another account's process without elevation).
[[nodiscard]] Result<ProcessHandle> OpenProcess(uint32_t pid, uint32_t access);

}  // namespace brisel::platform

// Signed-in sessions and the processes started in them: the sessions with
// a user at the console (WTSEnumerateSessions), this process's own session
// (ProcessIdToSessionId) and starting a program in a session with pipes
// (CreateProcessAsUser with an explicit list of inherited handles). Here the
// sessions are a table of the simulated machine and the programs are real
// child processes that learn their session from their environment.
// Thread safety: safe for concurrent use; a SessionProcess has one owner.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/file.h"

namespace brisel::platform {

// WTS_CONNECTSTATE_CLASS values the callers test for.
inline constexpr uint32_t kWTSActive = 0;
inline constexpr uint32_t kWTSDisconnected = 4;

struct SessionEntry {
  uint32_t id = 0;
  uint32_t state = kWTSActive;  // connect state
  std::string user;             // the signed-in account's name; empty in session 0
};

// Every session of the machine, session 0 (the services') first, then in the
// order they were signed in to.
[[nodiscard]] Result<std::vector<SessionEntry>> Sessions();

// The session this process runs in: 0 unless it was started in a session.
uint32_t CurrentSession();

// Who a program started in a session runs as.
enum class RunAs { kSystem, kSignedInUser };

// A process started in a session. Its standard output and standard error
// both go to `out`; `in` is its standard input when one was asked for.
// Destroying it leaves the process running but reaps nothing: call Stop or
// Close.
class SessionProcess {
 public:
  SessionProcess() = default;
  SessionProcess(pid_t pid, UniqueFd in, UniqueFd out) : pid_(pid), in_(std::move(in)), out_(std::move(out)) {}
  SessionProcess(SessionProcess&&) noexcept = default;
  SessionProcess& operator=(SessionProcess&&) noexcept = default;

  uint32_t Pid() const { return static_cast<uint32_t>(pid_); }
  int In() const { return in_.get(); }
  int Out() const { return out_.get(); }
  // Ends the process (exit code 0) and releases the pipes.
  void Stop();
  // Releases the pipes of a process that has ended, without ending it.
  void Close();

 private:
  void reap(bool kill);
  pid_t pid_ = -1;
  UniqueFd in_, out_;
};

// Starts program with args in session `session` as `who`, with a pipe for
// its output and, when with_input, one for its input. The new process
// inherits no other handle. Errors carry a WinError: 2 when the program does
// not exist, 1008 (no token) when nobody is signed in to that session.
[[nodiscard]] Result<SessionProcess> StartInSession(uint32_t session, RunAs who, const std::string& program,
                                                    const std::vector<std::string>& args, bool with_input);

// The path of this program's own executable (GetModuleFileName).
[[nodiscard]] Result<std::string> OwnExecutable();

}  // namespace brisel::platform

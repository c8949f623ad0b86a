// Process operations the engine needs to reach into users' sessions: list
// the sessions with a user at the console, start a helper in one with the
// service's rights (its output on a pipe), start a child as the signed-in
// user of this session (input and output on pipes), find the running
// processes of a file name and end them. A program that may
// never be blocked (Windows' own, the recovery tools, Brisel's programs) is
// never ended, whatever the settings name.
// Thread safety: stateless; every operation may run on any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/platform/sessions.h"

namespace brisel::session {

// End refuses a program of the never-block or recovery lists, or one of
// Brisel's own, with an error of this kind (nothing is ended).
inline constexpr ErrorKind ErrNeverEnded{"refusing to end a program that may never be blocked"};

// Whether End may end processes of this (lower-case) file name.
bool Endable(std::string_view name);

// The session numbers with a signed-in, connected user (a locked session
// is kept; session 0 and disconnected sessions are not), in the machine's
// order. Error: "listing the signed-in sessions: ...".
[[nodiscard]] Result<std::vector<uint32_t>> Active();

// A process started in a user session with the service's rights; Out
// carries its standard output and standard error. Its owner releases it
// with Stop or Close, once.
struct Helper {
  uint32_t Session = 0;
  uint32_t PID = 0;
  int Out = -1;  // "session {} helper"
  platform::SessionProcess process;

  // Ends the helper and releases its handles.
  void Stop() { process.Stop(); }
  // Releases the handles of a helper that has already ended.
  void Close() { process.Close(); }
};

// A process started as the signed-in user of this session, with In its
// standard input and Out its standard output and standard error.
struct Child {
  uint32_t PID = 0;
  int In = -1;   // "child input"
  int Out = -1;  // "child output"
  platform::SessionProcess process;

  void Stop() { process.Stop(); }
};

// Starts program with args in a session. Errors: "starting the helper: ...".
[[nodiscard]] Result<Helper> Start(uint32_t session, const std::string& program,
                                   const std::vector<std::string>& args);
// Starts program with args as this session's signed-in user. Errors:
// "finding who is signed in to session {}: ...", "starting the helper: ...".
[[nodiscard]] Result<Child> StartAsUser(const std::string& program, const std::vector<std::string>& args);

// The ids of the running processes of a file name, compared ignoring case;
// the idle and System processes (ids up to 4) are never matched.
// Error: "listing the running processes: ...".
[[nodiscard]] Result<std::vector<uint32_t>> Running(std::string_view name);

// Ends every process of a file name, in every session, with exit code 1.
// Gives how many were ended beside the failures joined ("opening process
// {}: ...", "stopping process {}: ..."): one that cannot be ended does not
// stop the others. A name that may never be ended gives 0 and ErrNeverEnded.
[[nodiscard]] std::pair<int, Status> End(std::string_view name);

}  // namespace brisel::session

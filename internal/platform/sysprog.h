// Starting programs, above all the Windows system tools (netsh, netstat,
// tasklist) that the system drives by their command line and whose output it
// reads. A program runs with its window hidden; its standard output and
// standard error are collected together, in the order written. In the
// simulation a system tool that is not a real file under the machine root is
// answered by the simulated machine (netstat reports this machine's real
// sockets, tasklist its real processes, netsh the simulated firewall); any
// real file is started for real.
// Thread safety: safe for concurrent use; each call owns its own process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace brisel::platform {

// The system directory as GetSystemDirectory reports it
// ("C:\Windows\System32"). Errors carry a WinError.
[[nodiscard]] Result<std::string> SystemDirectory();

// What a program that ran to its end left behind.
struct ProgramRun {
  std::string output;  // standard output and standard error, interleaved
  int exit_code = 0;   // the process's exit status
};

// Runs the program named by path (Windows path text, or a bare name that
// the launcher searches for) with the arguments, each one argument of the
// command line, with no window. Waits for it to end; when ctx ends first
// the process (and everything it started) is killed.
// *output receives what the program wrote in every case, also beside an
// error. Errors: the start failed (a WinError, 2 when there is no such
// program); the context ended (wrapping ctx.Err(): "killed: context
// deadline exceeded"). A non-zero exit status is not an error here: it is
// in exit_code.
[[nodiscard]] Result<ProgramRun> RunProgram(const Context& ctx, std::string_view path,
                                            const std::vector<std::string>& args,
                                            std::string* output = nullptr);

}  // namespace brisel::platform

// Every operation on the service "Brisel" from outside it: installing it
// with its recovery policy and event source, removing it, starting,
// stopping and restarting it, reading its status, building its command
// line, and wording a failure to open it. Nothing is logged here; every
// failure is returned worded for people.
// Thread safety: synchronous, no state between calls; safe for concurrent
// use (the service manager serialises its own changes).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::winsvc {

inline constexpr char kDisplayName[] = "Brisel DNS Filtering";
inline constexpr char kDescription[] =
    "Filters DNS queries to block ads, trackers and unwanted content. Stopping this service returns DNS to its "
    "previous settings.";
// How long Stop waits for the service to report stopped, and how often it asks.
inline constexpr Duration kStopWait = Second * 60;
inline constexpr Duration kStopPoll = Millisecond * 300;

// One service as queried.
// The system calls this record Status; it is ServiceStatus here so it never
// hides Status.
struct ServiceStatus {
  std::string Name;
  std::string State;
  std::string StartType;
  std::string BinaryPath;
  bool Installed = false;
  uint32_t PID = 0;
};

// "stopped", "starting", ... for 1..7; other numbers in decimal.
std::string StateName(uint32_t state);
// "automatic", "manual", "disabled" for 2..4; other numbers in decimal.
std::string StartTypeName(uint32_t start_type);

// One argument written by the Windows rules: quoted when empty or holding a
// blank or tab, a double quote (and the backslashes before it) escaped.
std::string EscapeArg(const std::string& arg);
// The service's command line: the program, "-service-run", the arguments.
std::string ServiceCommandLine(const std::string& program, const std::vector<std::string>& args);
// The arguments without the named flags (and their values).
std::vector<std::string> ServiceArgs(const std::vector<std::string>& args, const std::set<std::string>& names);

// Creates the automatic service with recovery (5 s, 15 s, 60 s, reset after
// a day, non-crash failures counted) and registers the event source; the
// service is not started.
[[nodiscard]] Status Install(const std::vector<std::string>& args);
// Lifts uninstall protection (a failure ends it), stops the service,
// deletes it and removes its event source. The password gate is the
// caller's.
[[nodiscard]] Status Uninstall(const Context& ctx);
[[nodiscard]] Status Start();
[[nodiscard]] Status Stop(const Context& ctx);
[[nodiscard]] Status Restart(const Context& ctx);
// Fills *out; a service that cannot be opened is "not installed", no error.
[[nodiscard]] Status QueryNamed(const std::string& name, ServiceStatus* out);

// The error to show for a failure to open the service.
Error openError(const Error& err);

// Stops the named service if it runs and disables it; a service that does
// not exist is passed over, any other failure to open it is returned.
[[nodiscard]] Status StopAndDisable(const Context& ctx, const std::string& name);

}  // namespace brisel::winsvc

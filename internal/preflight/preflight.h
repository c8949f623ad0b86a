// The DNS port check before the engine's resolver starts: can the listener
// address and port be bound over both UDP and TCP? When not, the error names
// the process holding the port (asked of the system's netstat and tasklist)
// and adds a hint for the programs known to take port 53 on Windows.
// WaitForPort retries every 3 seconds for a bounded time (the service waits
// up to a minute for a port still held by a stopping predecessor).
// Thread safety: no shared state; safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/duration.h"
#include "internal/base/error.h"

namespace brisel::preflight {

// Every busy-port error is of this kind; its detail is a PortBusyError.
inline constexpr ErrorKind ErrPortBusy{"port busy"};

// Why a port could not be bound. Carried as the detail of the Error that
// CheckPort returns: As<PortBusyError>(err).
struct PortBusyError {
  std::string Addr;     // "127.0.0.1:53", "[::1]:53"
  std::string Proto;    // "udp" or "tcp": the bind that failed
  int PID = 0;          // the holder, 0 when none was found
  std::string Process;  // the holder's image name, empty when not found
  Error Err{""};        // the bind failure itself (Unwrap)

  // "cannot bind <proto> <addr>", then ": held by <name> (pid <n>)", or
  // ": held by pid <n>", or ": <bind error>"; then "\n  hint: <hint>" when
  // the hint table has one for the holder's name.
  std::string Message() const;
  const Error& Unwrap() const { return Err; }
};

// How long WaitForPort waits between checks.
inline constexpr Duration kRetryEvery = Second * 3;

// The netstat hint, given when no holder's name was found.
inline constexpr std::string_view kNetstatHint =
    "run 'netstat -ano -p udp | findstr :53' as admin to identify the holder";

// The hint for a holder's image name (compared in lower case, a name
// without an extension as its ".exe"); empty for a name the table does not
// know. The empty name gets the netstat hint.
std::string_view Hint(std::string_view process);

// "127.0.0.1:53", "[::1]:53": the address text, bracketed when it holds a
// colon, then ":" and the port.
std::string JoinHostPort(std::string_view ip, uint16_t port);

// Binds a UDP socket and then a TCP listener to ip:port and closes each at
// once. No error when both binds succeed; else an Error of kind ErrPortBusy
// whose message is PortBusyError::Message and whose detail is the
// PortBusyError. An address that does not parse fails the UDP bind.
[[nodiscard]] Status CheckPort(std::string_view ip, uint16_t port);

// Called once when the port is busy and there is time to wait, with the
// error and the retry interval.
using BusyNotice = std::function<void(const Error& err, Duration retry_in)>;

// Checks the port; when it is busy and max_wait is above zero, calls notice
// once and checks again every 3 seconds until max_wait has passed since the
// notice or ctx ends. Returns the last check's result.
[[nodiscard]] Status WaitForPort(const Context& ctx, std::string_view ip, uint16_t port,
                                 Duration max_wait, const BusyNotice& notice = nullptr);

// The process id in a netstat listing for the protocol and port: the first
// line with more than two fields whose first field equals the protocol
// without regard to case, whose local address ends in ":<port>" and whose
// last field is a decimal number. 0 when there is none.
int ParseNetstat(std::string_view listing, std::string_view proto, uint16_t port);

// The image name in tasklist's CSV output from the row of the process id;
// empty when no row names that process (tasklist's note that nothing
// matched, an error, no output), so the holder is then named by its id.
std::string ParseTasklist(std::string_view output, int pid);

}  // namespace brisel::preflight

// The program behind a TCP connection on this machine: which process owns
// the socket at one end of a connection (GetExtendedTcpTable with owning
// process ids), and whether that end belongs to this process's own account.
// Real here: the kernel's socket diagnostics are asked for the one socket
// with both ends (the row of /proc/net/tcp{,6} read through where they
// cannot be asked), which gives its account and inode; the inode is found
// among /proc/<pid>/fd. One connection costs one question, however many
// the machine has open.
// Thread safety: no state; safe for concurrent use.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/error.h"

namespace brisel::platform {

// One end of a TCP connection: an IPv4 or IPv6 address as text and a port.
struct TcpEnd {
  std::string addr;
  uint16_t port = 0;
};

// The process that owns the socket whose local end is `local` and whose
// remote end is `remote` (IPv4-mapped IPv6 addresses count as IPv4).
// Errors: "no connection from {} to {} in the table" when no such socket is
// open (or its owner cannot be read), "reading the connection table: <cause>".
[[nodiscard]] Result<uint32_t> ConnectionOwner(const TcpEnd& local, const TcpEnd& remote);

// Whether the socket whose local end is `local` and whose remote end is
// `remote` belongs to the account this process runs as. Errors as
// ConnectionOwner's; a caller that admits by it treats an error as "no".
[[nodiscard]] Result<bool> ConnectionOfThisAccount(const TcpEnd& local, const TcpEnd& remote);

}  // namespace brisel::platform

// The program behind a TCP connection on this machine: which process owns
// the socket at one end of a connection (GetExtendedTcpTable with owning
// process ids), and whether that end belongs to this process's own account.
// Real here: the kernel's socket diagnostics are asked for the one socket
// with both ends, which gives its account and inode; where they cannot be
// asked (no netlink here, or no descriptor left for its socket) the row of
// /proc/net/tcp{,6} is read instead, through a descriptor kept open from its
// first use, so a process out of descriptors can still ask. The inode is
// found among /proc/<pid>/fd. One connection costs one question, however
// many the machine has open.
// Thread safety: safe for concurrent use (each table's reads take turns).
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

// Opens now what telling a connection's account falls back on, so that a
// process that later runs out of descriptors can still ask. Call it once at
// start, while descriptors are plenty; safe to call again.
void PrepareConnectionChecks();

}  // namespace brisel::platform

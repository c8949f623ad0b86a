// Ports a test hands to another process (an engine, unbound, a server it
// starts). Finding a port by binding port 0 and closing the socket races
// every other test process: the kernel may hand the same port to the next
// socket bound to port 0 or connecting out, anywhere on the machine, before
// the engine binds it. So these ports come from below the kernel's
// ephemeral range, where it never hands out a port by itself, in blocks
// that each belong to one test process: a block is claimed by holding a
// lock on its file under /tmp, which the kernel lets go when the process
// ends, however it ends.
// Thread safety: safe from any thread.
#pragma once

#include <cstdint>

namespace brisel::testsupport {

// A port on 127.0.0.1 (TCP and UDP, and ::1 where the machine has IPv6)
// that is free now and that no other test process will be given. Never the
// same port twice in one process. 0 when no block could be claimed.
uint16_t ReservedPort();

}  // namespace brisel::testsupport

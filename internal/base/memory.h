// Handing freed heap memory back to the system. Building the filter (the
// lists' text, sorting, the index) leaves megabytes freed but still held by
// the allocator, spread over the arenas of the threads that built it; a
// long-running program calls this once such a build is done, so its
// resident memory is what it keeps rather than what it once needed.
// Thread safety: safe to call from any thread; it takes each arena's lock
// in turn, so call it after a build, never on a query's path.
#pragma once

namespace brisel {

// Returns the free pages of every heap arena to the system.
void ReturnFreeMemory();

}  // namespace brisel

// Handing memory the program no longer uses back to the system.
// ReturnFreeMemory: building the filter (the lists' text, sorting, the
// index) leaves megabytes freed but still held by the allocator, spread
// over the arenas of the threads that built it; a long-running program
// calls this once such a build is done, so its resident memory is what it
// keeps rather than what it once needed.
// ReleaseCodePages: a start runs code of every feature once (settings,
// lists, the store's schema, each feature's set-up) that serving never
// runs again; the pages stay mapped, and so resident, for the life of the
// process. Unmapping the code and read-only segments of the program and
// its libraries once started leaves resident only what runs afterwards,
// which maps itself back from the page cache as it runs (no disk read, a
// minor fault). Those pages are never written, so nothing is lost.
// Thread safety: both are safe to call from any thread. ReturnFreeMemory
// takes each arena's lock in turn, and code released under running threads
// makes them fault; call them after a build or a start, never per query.
#pragma once

namespace brisel {

// Returns the free pages of every heap arena to the system.
void ReturnFreeMemory();

// Unmaps the segments of the program and of every library loaded that are
// never written (code, constants; objects with relocated code excepted),
// to be mapped again page by page as they are used. Gives the bytes
// released.
long ReleaseCodePages();

}  // namespace brisel

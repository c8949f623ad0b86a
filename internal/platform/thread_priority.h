// How much of the processor a thread of background work may take
// (SetThreadPriority: THREAD_PRIORITY_LOWEST, and THREAD_PRIORITY_IDLE for
// work that must step aside the moment anything else wakes). Real here:
// the thread's niceness and the kernel's idle scheduling class.
// Thread safety: safe for concurrent use; each call changes one thread.
#pragma once

#include <thread>

namespace brisel::platform {

// Gives the calling thread the lowest priority of ordinary work: it runs
// when nothing more pressing wants the processor. Best effort.
void LowestPriorityForThisThread();

// Puts the calling thread, or t, in the idle class (idle true): any
// woken thread of ordinary priority takes the processor from it at once,
// rather than after its time slice. With idle false it goes back to
// ordinary scheduling, its lowered priority kept; a process without the
// right to raise it back leaves it idle. Best effort.
void IdleClassForThisThread(bool idle);
void IdleClass(std::thread& t, bool idle);

}  // namespace brisel::platform

// Waiting in tests for something another thread or process does: polls a
// condition until it holds, or for as long as it must keep holding, or
// until a thread of this process is seen waiting.
// Thread safety: Eventually runs on the calling thread only.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace brisel::testsupport {

// Whether cond held within about `seconds` of polling, every 50 ms. The
// limit counts polls, not the clock, so a loaded machine gets more time.
template <class F>
bool Eventually(F cond, int seconds = 20) {
  for (int i = 0; i < seconds * 20; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

// Whether cond held at every poll for about `seconds`, polling every 50 ms:
// for what must stay so, not only come about. False at the first poll
// where it does not hold. The window counts polls, as Eventually's does, so
// a loaded machine watches it longer, never shorter.
template <class F>
bool Holds(F cond, int seconds) {
  for (int i = 0; i < seconds * 20; i++) {
    if (!cond()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

// Whether the thread tid of this process is asleep in a futex wait (on a
// lock, a condition or a join): for a test that must see a thread held,
// rather than guess how long holding it takes. False once it has ended.
inline bool WaitingOnAFutex(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return static_cast<bool>(in >> nr) && nr == SYS_futex;
}

}  // namespace brisel::testsupport

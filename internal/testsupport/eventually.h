// Waiting in tests for something another thread or process does: polls a
// condition until it holds.
// Thread safety: Eventually runs on the calling thread only.
#pragma once

#include <chrono>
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

}  // namespace brisel::testsupport

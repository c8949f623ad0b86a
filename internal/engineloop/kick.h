// A wake-up signal for one watch of the loops: a kick while the watch runs
// wakes its next wait at once, and a kick already pending is enough. A
// signal made open also keeps a kick from before its watch started (the
// engine's start may kick before the task runs); once the watch has ended
// kicks are dropped.
// Thread safety: safe for concurrent use; one watch waits at a time.
#pragma once

#include <condition_variable>
#include <mutex>

#include "internal/base/context.h"
#include "internal/base/duration.h"

namespace brisel::engineloop {

class Kick {
 public:
  explicit Kick(bool open = false) : open_(open) {}
  Kick(const Kick&) = delete;
  Kick& operator=(const Kick&) = delete;

  // Wakes the watch at once; nothing while no watch runs.
  void Fire();
  // Waits until kicked, until ctx ends or for d, whichever comes first, and
  // takes the kick. Runs the watch on ctx: it opens the signal, and ctx's
  // end wakes the wait.
  void Wait(const Context& ctx, Duration d);
  // The watch ended: later kicks are dropped, a pending one too.
  void Close();
  // Opens the signal for a watch that starts now.
  void Open();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_;           // under mu_
  bool pending_ = false;  // under mu_
};

}  // namespace brisel::engineloop

// The blocking-plans watch, a small event source of its own: a plan's
// websites switch per DNS query, but its programs need action. Every pass
// works out the programs the plans block now and the plans that block; a
// change of programs posts the plans event to the loop (the program blocks
// are re-applied), a change of plans flushes cached names, and every
// running copy of a blocked program is closed, so one started despite the
// block lasts at most one period.
// Thread safety: one task runs a watch; the loop it posts to takes the
// apply lock itself.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/engineloop/host.h"
#include "internal/engineloop/loops.h"
#include "internal/engineloop/running.h"

namespace brisel::engineloop {

// What one pass of the plans watch leaves for the next.
struct PlanPass {
  bool first = true;
  std::vector<std::string> apps;      // the programs the plans block, sorted
  std::vector<std::string> blocking;  // the ids of the plans that block
  std::set<std::string> refused;      // programs that may never be ended, already logged
};

class PlansWatch {
 public:
  // Reads the settings in force in state on the loop's clock, posts to
  // loops, flushes names through host; every and the program ender are
  // the loops' options (PlansEvery, EndProgram).
  PlansWatch(Loops& loops, Host& host, const Running& state) : loops_(loops), host_(host), state_(state) {}

  // At once, then every PlansEvery until ctx ends: Pass.
  void Run(const Context& ctx);
  // One pass. The first only closes: the start applied the blocks already.
  void Pass(const Context& ctx, PlanPass* pass);

 private:
  void close(const std::vector<std::string>& apps, PlanPass* pass);

  Loops& loops_;
  Host& host_;
  const Running& state_;
};

}  // namespace brisel::engineloop

// Earlier, separately named installations of the product that could hold
// the DNS port: a table of them (empty in this system; tests inject one),
// finding the installed ones, and handing over by stopping and disabling
// their services, a watchdog first.
// Thread safety: the table is set before use (tests) and only read after.
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/winsvc/control.h"

namespace brisel::winsvc {

struct Predecessor {
  std::string Name;
  std::vector<std::string> Services;  // in stopping order, a watchdog first
};

struct PredecessorState {
  Predecessor Pred;
  std::vector<ServiceStatus> Services;  // in table order
  bool Installed = false;
  bool Running = false;
  // Any service installed and either running or starting automatically.
  bool Blocking() const;
};

// The built-in table: empty. Tests replace it.
std::vector<Predecessor>& PredecessorTable();

// The installed predecessors; the first query failure ends the call.
[[nodiscard]] Result<std::vector<PredecessorState>> FindPredecessors();
// Stops and disables each service in order: "replacing <name>: <cause>".
[[nodiscard]] Status Replace(const Context& ctx, const std::string& name,
                                     const std::vector<std::string>& services);

}  // namespace brisel::winsvc

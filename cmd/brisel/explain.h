// The blocked-launch explainer: Windows starts the interface as the launch
// debugger of a program the engine blocks, with that program's own command
// line after -blocked-launch. It says why in a message box and exits.
// Thread safety: called once on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/duration.h"

namespace brisel::ui {

// A program's used-up daily limit: its display name and today's allowance.
struct Spent {
  std::string name;
  Duration allowance;
};
// Today's used-up limit of a program (by executable name), if any.
using SpentLookup = std::function<std::optional<Spent>(const std::string& exe)>;

// The explanation for the blocked program's arguments.
std::string BlockedLaunchText(const std::vector<std::string>& rest, const SpentLookup& spent);

// Today's used-up limit of a program by the machine's settings and ledger;
// nothing when either cannot be read.
std::optional<Spent> SpentToday(const std::string& exe);

// Shows the text in a system-modal box; where nobody can see a box (a
// session nobody sits at) it is logged instead, so the launch never hangs.
void ExplainBlockedLaunch(const std::vector<std::string>& rest);

// A duration in rough words: "none", "1 hour", "3 hours", "45 minutes",
// "1h 30m".
std::string Roughly(Duration d);

}  // namespace brisel::ui

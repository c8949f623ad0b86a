// The one set of program blocks the settings want in force at a moment:
// the owner's program rules, the remote-access tools, the browsers the
// browser lock stops, the programs whose daily time is used up and those
// plans block now, trimmed during a pause to the remote-access tools. The
// engine, the engine's commands and the interface all take this one step,
// so a program is blocked the same way whoever applies the settings.
// Thread safety: pure functions; safe for concurrent use.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "internal/apprules/apprules.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/limits/limits.h"

namespace brisel::appblock {

// What the block manager is handed: the owner's rules, kept as written,
// and the rules built from the other features, one launch block a program.
struct Wanted {
  std::vector<apprules::Rule> Owned;
  std::vector<apprules::Rule> Built;
  bool ConfirmRecoveryTools = false;
  bool Empty() const { return Owned.empty() && Built.empty(); }
  bool operator==(const Wanted&) const = default;
};

// The blocks enforced (the settings as enforced at now) wants at now, with
// used_up the daily-limit keys whose time is used up today.
Wanted WantedAt(const config::Config& enforced, Time now, const std::set<std::string>& used_up);
// The daily-limit keys used up at now by the record of the day (limits.json
// as read); none while limits are off or the day has rolled over.
std::set<std::string> UsedUp(limits::Ledger ledger, const config::Config& enforced, Time now);

// --- The parts, for the engine's log and the tests.
// A rule that blocks the program exe from starting, shown as label.
apprules::Rule launchRule(std::string exe, std::string label);
// Launch rules for every remote-access tool not allowed, while
// remote_access.block is on (allow compared exactly).
std::vector<apprules::Rule> remoteAccessRules(const config::Config& c);
// The browsers the browser lock stops, as launch rules labelled with their
// browser's name; empty while the lock is off.
std::vector<apprules::Rule> browserLockRules(const config::Config& c);
// The rules that do not depend on the time of day: apps.rules (when
// apps.enabled), then remoteAccessRules, then browserLockRules.
std::vector<apprules::Rule> appRules(const config::Config& c);
// One launch rule per program PlanAppsAt reports at t, labelled
// "<exe> (blocking plan)". Pauses are not looked at here.
std::vector<apprules::Rule> planRules(Time t, const config::Config& c);
// Launch rules, labelled "<name> (daily time limit)", for the program
// limits of c whose key is in used_up (none while limits are off).
std::vector<apprules::Rule> limitRules(const config::Config& c, const std::set<std::string>& used_up);
// Appends each candidate to *built unless owned or *built already
// launch-blocks the same program (normalised exe equal to the candidate's
// exe), so every program gets one launch block.
void mergeLaunchRules(const std::vector<apprules::Rule>& owned, std::vector<apprules::Rule>* built,
                      const std::vector<apprules::Rule>& candidates);

}  // namespace brisel::appblock

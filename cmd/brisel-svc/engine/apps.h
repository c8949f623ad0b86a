// The engine's one set of program blocks, gathered from the settings: the
// owner's program rules, the remote-access tools, the browsers the browser
// lock stops, the programs whose daily time is used up and those plans
// block now. The rules here are plain functions of the settings; the engine
// merges them (ProgramBlocksFeature) and hands them to the block manager.
// Thread safety: pure functions; safe for concurrent use.
#pragma once

#include <vector>

#include "internal/apprules/apprules.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace brisel::svc {

// A rule that blocks the program exe from starting, shown as label.
appblock::Rule launchRule(std::string exe, std::string label);

// Launch rules for every remote-access tool not allowed, while
// remote_access.block is on (allow compared exactly).
std::vector<appblock::Rule> remoteAccessRules(const config::Config& c);
// The browsers the browser lock stops, as launch rules labelled with their
// browser's name; empty while the lock is off.
std::vector<appblock::Rule> browserLockRules(const config::Config& c);
// The rules that do not depend on the time of day: apps.rules (when
// apps.enabled), then remoteAccessRules, then browserLockRules.
std::vector<appblock::Rule> appRules(const config::Config& c);
// One launch rule per program PlanAppsAt reports at t, labelled
// "<exe> (blocking plan)". Pauses are not looked at here.
std::vector<appblock::Rule> planRules(Time t, const config::Config& c);
// Appends each candidate to *built unless owned or *built already
// launch-blocks the same program (normalised exe equal to the candidate's
// exe), so every program gets one launch block.
void mergeLaunchRules(const std::vector<appblock::Rule>& owned, std::vector<appblock::Rule>* built,
                      const std::vector<appblock::Rule>& candidates);

}  // namespace brisel::svc

// The engine's names for the rules of its one set of program blocks, which
// live in internal/appset so the engine, its commands and the interface
// build the same set (appblock::WantedAt).
// Thread safety: pure functions; safe for concurrent use.
#pragma once

#include "internal/appset/appset.h"

namespace brisel::svc {

using appblock::appRules;
using appblock::browserLockRules;
using appblock::launchRule;
using appblock::mergeLaunchRules;
using appblock::planRules;
using appblock::remoteAccessRules;

}  // namespace brisel::svc
